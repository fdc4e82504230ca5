// Who may see a queue: the super-user every queue, everybody a queue without enabled users,
// otherwise exactly the enabled users (letter case counts). A queue a client may not see is
// as unknown to it as a missing one.
#pragma once

#include <VessaSOAPServer/SOAPService.h>

#include <Vessa/Queue.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Vessa {

// The rule; userName() is asked only for a queue that has enabled users.
template <class UserName>
bool QueueAdmits(Queue& queue, bool superUser, UserName&& userName) {
    if (superUser) return true;
    const std::vector<uni16string> users = queue.GetEnabledUsers();
    if (users.empty()) return true;
    return std::find(users.begin(), users.end(), userName()) != users.end();
}

// One client over many queues: its user name is looked up once, up front.
class QueueVisibility {
public:
    explicit QueueVisibility(const std::string& clientID)
        : superUser_(IsSuperUser(clientID)),
          userName_(superUser_ ? uni16string() : GetUserNameFromSOAPClientID(clientID)) {}

    bool MaySee(Queue& queue) const {
        return QueueAdmits(queue, superUser_, [this] { return userName_; });
    }

private:
    bool superUser_;
    uni16string userName_;
};

// One client and one queue: the user name is looked up only when the queue needs it.
inline bool MaySeeQueue(const std::string& clientID, Queue& queue) {
    return QueueAdmits(queue, IsSuperUser(clientID),
                       [&clientID] { return GetUserNameFromSOAPClientID(clientID); });
}

}  // namespace Vessa
