/*
 * Keeps the site's job containers, each a name and a folder, in a list guarded by a mutex and
 * first filled from the site. "GetJobContainers" answers a dictionary of their descriptions. Add,
 * Remove and Relocate change the list under the lock. Only after the lock is released do they
 * publish the matching "AddJobContainer", "RemoveJobContainer" or "ContainerRelocated" event
 * through the simulator, tagged by Publish with Type "ContainerServer". Folders given to Add and
 * Relocate pass through FolderOf, which joins them onto the data folder.
 */
#include <wfsim/ContainerService.h>

#include <wfsim/Simulator.h>

#include <nqtypes/nqtypes.h>

#include <algorithm>

namespace WorkflowSim {

namespace {
// Appends a trailing slash so the URL names a folder. For example, "/data/in" gives the URL of
// "/data/in/", and an empty path gives the URL of "/".
NQ_TURL FolderUrl(const std::filesystem::path& folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') text += '/';
    return NQ_TURL::LocalToURL(NQ_TString(text));
}
}  // namespace

ContainerService::ContainerService(Simulator& simulator) : mSimulator(simulator) {
    for (const auto& container : simulator.GetSite().Containers())
        mContainers.push_back(Container{container.name, container.folder});
}

// Rejects empty text, absolute paths and any ".." component before joining. So "a/../b" throws
// even though it would land inside, while "a/./b" is accepted and normalized to DataFolder/a/b.
std::filesystem::path ContainerService::FolderOf(const std::string& relative) const {
    const std::filesystem::path path(relative);
    if (relative.empty() || path.is_absolute()) Throw("A container folder must be relative");
    for (const auto& part : path) {
        if (part == "..") Throw("A container folder must stay inside the data folder");
    }
    return (mSimulator.GetSite().DataFolder() / path).lexically_normal();
}

// The folder appears twice: once as a file URL with a trailing slash, and once as the plain path
// text without one.
NQ_TDict ContainerService::Description(const Container& container) const {
    NQ_TDict description;
    description.Add(NQ_TString("Name"), NQ_TAny(NQ_TString(container.name)));
    description.Add(NQ_TString("URL"), NQ_TAny(FolderUrl(container.folder)));
    description.Add(NQ_TString("URLtoLocalString"), NQ_TAny(NQ_TString(container.folder.string())));
    return description;
}

NQ_TDict ContainerService::JobContainers() const {
    std::lock_guard<std::mutex> lock(mMutex);
    NQ_TDict containers;
    for (const auto& container : mContainers)
        containers.Add(NQ_TString(container.name), NQ_TAny(Description(container)));
    return containers;
}

// Takes the event by value so that the Type key can be added to the dict the caller moved in.
void ContainerService::Publish(NQ_TDict event) {
    event.Add(NQ_TString("Type"), NQ_TAny(NQ_TString("ContainerServer")));
    mSimulator.Publish(event);
}

void ContainerService::Add(const std::string& name, const std::string& folder) {
    if (name.empty()) Throw("A container needs a name");
    const auto path = FolderOf(folder);
    // The description is built under the lock from the stored entry, so the published event
    // carries exactly the values the list now holds.
    NQ_TDict description;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& c : mContainers) {
            if (c.name == name) Throw("Container exists: " + name);
        }
        // The duplicate-name check comes before the count limit. The folder is made before the
        // entry is pushed, so a failed create_directories leaves the list unchanged.
        if (mContainers.size() >= kMaxContainers) Throw("Too many containers");
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error) Throw("Cannot make the container folder: " + error.message());
        mContainers.push_back(Container{name, path});
        description = Description(mContainers.back());
    }
    // Publishing happens after the lock is released, so the mutex is not held while the simulator
    // distributes the event.
    NQ_TDict event;
    event.Add(NQ_TString("Operation"), NQ_TAny(NQ_TString("AddJobContainer")));
    event.Add(NQ_TString("Container"), NQ_TAny(std::move(description)));
    Publish(std::move(event));
}

void ContainerService::Remove(const std::string& name) {
    NQ_TDict description;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = std::find_if(mContainers.begin(), mContainers.end(),
                                     [&](const Container& c) { return c.name == name; });
        if (it == mContainers.end()) Throw("No such container: " + name);
        // The description is taken before erase, because the iterator's entry is gone afterwards.
        description = Description(*it);
        mContainers.erase(it);
    }
    NQ_TDict event;
    event.Add(NQ_TString("Operation"), NQ_TAny(NQ_TString("RemoveJobContainer")));
    event.Add(NQ_TString("Container"), NQ_TAny(std::move(description)));
    Publish(std::move(event));
}

// The folder text is checked before the name is looked up. Only the stored folder changes; nothing
// in the old folder is moved or removed here.
void ContainerService::Relocate(const std::string& name, const std::string& folder) {
    const auto path = FolderOf(folder);
    NQ_TURL oldUrl, newUrl;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = std::find_if(mContainers.begin(), mContainers.end(),
                                     [&](const Container& c) { return c.name == name; });
        if (it == mContainers.end()) Throw("No such container: " + name);
        // The new folder is created before the record changes, so a failure keeps the old folder
        // in the list.
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error) Throw("Cannot make the container folder: " + error.message());
        oldUrl = FolderUrl(it->folder);
        it->folder = path;
        newUrl = FolderUrl(path);
    }
    NQ_TDict event;
    event.Add(NQ_TString("Operation"), NQ_TAny(NQ_TString("ContainerRelocated")));
    event.Add(NQ_TString("OldURL"), NQ_TAny(oldUrl));
    event.Add(NQ_TString("NewURL"), NQ_TAny(newUrl));
    Publish(std::move(event));
}

void ContainerService::Handle(const NQ_TDict& request, NQ_TAny& answer, ConnectionId connection) {
    const std::string method = Method(request);
    if (method == "GetJobContainers")
        answer = NQ_TAny(JobContainers());
    else
        ThrowNoSuchMethod(method);
}

// JobContainers takes the mutex itself, so DumpState must not be called while mMutex is held.
void ContainerService::DumpState(NQ_TDict& state) const {
    state.Add(NQ_TString(Name()), NQ_TAny(JobContainers()));
}

}  // namespace WorkflowSim
