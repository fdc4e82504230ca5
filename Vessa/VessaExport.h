// Symbol visibility of the job model library.
#pragma once

// Every class of the library is exported with default visibility, so that its
// type information is unique across shared objects and dynamic_cast works on
// objects made by the server program's subclasses.
#define VESSA_EXPORT __attribute__((visibility("default")))
