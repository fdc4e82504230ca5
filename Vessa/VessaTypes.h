// Forward declarations and the smart-pointer types of the job model.
#pragma once

#include <KelSys/RefPointer.h>
#include <KelSys/Uni16.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace KelTrackParameters {
struct JobEntryFetchResult;
}

namespace Vessa {

using KelSys::uni16string;

// Database IDs, priorities and sequence numbers are 32-bit on every platform.
using DatabaseID = std::uint32_t;

class Sender;
class Receiver;
class Database;
class Job;
class Queue;
class SubmitJob;
class JobCollection;
class JobReference;
class JobLog;
class JobLogItem;
class JobRelations;
class JobRelation;
class JobFileKeyword;
class VessaParameters;
class VessaParametersGroup;
class VessaParametersParameter;
class VessaParametersArray;

// Receivers, collections and submissions live in std::shared_ptr (senders hold
// them through std::weak_ptr); parameter sets and job records in boost::shared_ptr.
using ReceiverPtr = std::shared_ptr<Receiver>;
using JobCollectionPtr = std::shared_ptr<JobCollection>;
using SubmitJobPtr = std::shared_ptr<SubmitJob>;

using ParametersPtr = boost::shared_ptr<VessaParameters>;
using ParametersGroupPtr = boost::shared_ptr<VessaParametersGroup>;
using ParameterPtr = boost::shared_ptr<VessaParametersParameter>;
using ParametersArrayPtr = boost::shared_ptr<VessaParametersArray>;
using JobLogPtr = boost::shared_ptr<JobLog>;
using JobLogItemPtr = boost::shared_ptr<JobLogItem>;
using JobRelationsPtr = boost::shared_ptr<JobRelations>;
using JobRelationPtr = boost::shared_ptr<JobRelation>;

// Job references are counted intrusively.
using JobReferencePtr = KelSys::RefPointer<JobReference, KelSys::IntrusiveRefCountingPolicy>;

}  // namespace Vessa
