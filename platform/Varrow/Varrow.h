// The ticket library and its module initialiser.
#pragma once

#include <Varrow/TK_IDefaultsFactory.h>
#include <Varrow/TK_ITypeInfo.h>
#include <Varrow/TK_TCustomSettingsType.h>
#include <Varrow/TK_TInkSelectionType.h>
#include <Varrow/TK_TListType.h>
#include <Varrow/TK_TPopupType.h>
#include <Varrow/TK_TPublicParameter.h>
#include <Varrow/TK_TPublicParameterGroup.h>
#include <Varrow/TK_TRPCType.h>
#include <Varrow/TK_TRestrictedValue.h>
#include <Varrow/TK_TSimpleType.h>
#include <Varrow/TK_TTicket.h>
#include <Varrow/TK_TURLType.h>
#include <Varrow/TK_TUnitType.h>

#include <nqtypes/TK_ETicketException.h>

// Registers the library's classes by name, so that packed tickets and their
// parts unpack as their own classes (idempotent; also run when the library is
// loaded). True when all are registered.
extern "C" bool __NQ_INITIALIZATION_FUNCTION_Varrow__();
