// Result codes of job, queue and submission operations.
#pragma once

// Declared at global scope. The underlying type is fixed, so a variable holds
// any code that other parts of the system add on top of the ones named here.
enum VessaError : int {
    kNoError = 0,
    kUnknownError = 1,
    kNotSupported = 2,
    kWorkflowSystemUnreachable = 100,
    kFileNotFound = 200,
    kJobNotFound = 203,
    kJobLogUnavailable = 204,
    kNoAttentionOptions = 300,
    kUnknownAttentionOption = 301,
    kQueueNotFound = 400,
    kMainFileMissing = 401,
    kAuxiliaryFileMissing = 402,
    kSpoolFolderNotFound = 404,
    kMainFileCopyFailed = 405,
    kResubmitFailed = 501,
    kNoPrimaryFile = 503,
    kPriorityIncreaseFailed = 700,
    kPriorityDecreaseFailed = 701,
    kPriorityAtMaximum = 702,
    kPriorityAtMinimum = 703,
    kJobIsProcessing = 900
};
