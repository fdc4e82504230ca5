// Job file references as SOAP values and access copies; shared by the job-file and
// resubmission operations.
#pragma once

#include <KelSOAP/SOAPStruct.h>
#include <Vessa/JobReference.h>
#include <Vessa/VessaTypes.h>

#include <string>

namespace Vessa {

struct SOAPOperationCall;

// Writes "UseFileDirectly" and "URLs" (those of the call's service object) into the target;
// 200 when the file does not exist or no URL reaches it (the target is then unchanged), else 0.
int JobReferenceToSOAP(const SOAPOperationCall& call, const JobReference& reference,
                       KelSOAP::SOAPStruct& target);
// Copies the referenced file into "<resubmit temp>/Job <id>" and registers the copy with one
// hold in the call's database. 403 when the folder cannot be had, 200 when the file cannot be
// copied, else 0.
int CreateJobFileAccessPoint(const SOAPOperationCall& call, const std::string& jobID,
                             const std::string& keyword, const JobReferencePtr& source,
                             JobReferencePtr& copy);
// Gives back the hold of every access copy that no client released, so that none outlives
// the service. Takes the installed database's access mutex.
void ReleaseHeldJobFileAccess();

}  // namespace Vessa
