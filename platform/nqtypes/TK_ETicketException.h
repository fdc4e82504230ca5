// The ticket library's exception family. Defined once, here, so that the
// TicketServer's failures arrive at any caller as their own classes.
#pragma once

#include <nqtypes/NQ_EException.h>

NQ_DECLARE_EXCEPTION_SUBCLASS(TK_ETicketException, NQ_EException)
NQ_DECLARE_EXCEPTION_SUBCLASS(TK_EBranchIsNotEmpty, TK_ETicketException)
NQ_DECLARE_EXCEPTION_SUBCLASS(TK_EIllegalPath, TK_ETicketException)
NQ_DECLARE_EXCEPTION_SUBCLASS(TK_ENoSuchTicket, TK_ETicketException)
NQ_DECLARE_EXCEPTION_SUBCLASS(TK_ENotATicket, TK_ETicketException)
NQ_DECLARE_EXCEPTION_SUBCLASS(TK_EPathAlreadyExists, TK_ETicketException)
