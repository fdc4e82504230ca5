// The typed argument syntax of nqcmd and the JSON form of its answers.
//
//   empty | illegal | @FILE
//   bool:true  i8:-1 u8:1 i16: u16: i32: u32: i64: u64:  f32:1.5 f64:2.5
//   str:"text" (or str:text at the top level)   url:file:///x   user:name@domain
//   time:2013-05-07T14:03:09Z   interval:90.5
//   dict:{"k"=v, k2=v}   list:[v, v]   array:[v, v]   tree:{k=v, sub=tree:{...}}
// Without a type: {..} is a dict, [..] a list, "x" a text, true/false a bool,
// an integer an i32 (i64 when it does not fit), a decimal an f64, anything
// else a text. @FILE reads a packed value (as written by --out) or, for any
// other file, its text in this syntax.
#pragma once

#include <nqtypes/NQ_TAny.h>

#include <string>
#include <string_view>

namespace nqcmd {
// Throws NQ_EException with the position of the first fault.
NQ_TAny ParseValue(std::string_view text);
// The JSON form of a value: JSON's own types where they fit, an object with "$class" for
// the other middleware classes.
std::string ToJSON(const NQ_TAny& value);
// The JSON form of an exception object (class, message, data, file, line).
std::string ExceptionToJSON(const NQ_TObject& exception);
}  // namespace nqcmd
