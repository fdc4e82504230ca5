// The peer's interface for soapcpp2: GetJobInfo answering the job service's job struct (its
// fourteen members without a parent) in a SOAP-encoded array, as the job service answers it.
//gsoap ns service name: Vessa
//gsoap ns service namespace: http://vessa.invalid/soap/VessaServer
//gsoap ns service style: rpc
//gsoap ns service encoding: encoded
//gsoap ns schema namespace: http://vessa.invalid/soap/VessaServer
#import "stl.h"
class ns__Job {
public:
    std::string JobID;
    std::string JobJobStatus;
    std::string JobRunStatus;
    std::string JobName;
    std::string JobWorkflowName;
    std::string JobWorkflowStepName;
    std::string JobOwner;
    double JobProgress;
    std::string JobAttentionString;
    std::string JobCreationDate;
    int JobPriority;
    int JobSequenceNumber;
    std::string MISJobID;
    std::string MISJobPartID;
};
class ns__JobArray {
public:
    ns__Job* __ptr;
    int __size;
};
class ns__Answer {
public:
    std::string MessageType;
    ns__JobArray Jobs;
};
int ns__GetJobInfo(std::string ClientID, ns__Answer& Answer);
