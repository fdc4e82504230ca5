// The whole value library and its module initialiser.
#pragma once

#include <nqtypes/NQ_EException.h>
#include <nqtypes/NQ_TAny.h>
#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TFile.h>
#include <nqtypes/NQ_TFileInfo.h>
#include <nqtypes/NQ_TInterval.h>
#include <nqtypes/NQ_TList.h>
#include <nqtypes/NQ_TMutex.h>
#include <nqtypes/NQ_TPacker.h>
#include <nqtypes/NQ_TScalar.h>
#include <nqtypes/NQ_TSocket.h>
#include <nqtypes/NQ_TString.h>
#include <nqtypes/NQ_TThread.h>
#include <nqtypes/NQ_TTime.h>
#include <nqtypes/NQ_TTree.h>
#include <nqtypes/NQ_TURL.h>
#include <nqtypes/NQ_TUnpacker.h>
#include <nqtypes/NQ_TUserInfo.h>
#include <nqtypes/TK_ETicketException.h>

// Registers every class of the library by name (idempotent; also run when the
// library is loaded). True when all are registered.
extern "C" bool __NQ_INITIALIZATION_FUNCTION_nqtypes__();
