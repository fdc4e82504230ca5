/*
 * Keeps a process-wide registry of class objects keyed by name, guarded by one mutex.
 * GetClassObject makes a class object or returns the one already registered. Find and Create look
 * classes up by name, and Create builds instances through the stored factory. Initialize runs a
 * class's initializer lazily until it succeeds. IsA, HasSuperclass and HasInterface walk the
 * superclass chain and each class's interface list, comparing names.
 */
#include <nqtypes/NQ_TClass.h>
#include <nqtypes/NQ_TObject.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {
struct Registry {
    std::mutex mutex;
    // The transparent comparator std::less<> lets find take a const char* without building a
    // std::string.
    std::map<std::string, std::unique_ptr<NQ_TClass>, std::less<>> classes;
};
Registry& TheRegistry() {
    static Registry* r = new Registry;  // lives to process end; classes are used by static objects
    return *r;
}
}  // namespace

NQ_TClass::NQ_TClass(bool isInterface, const char* name, std::size_t size, NQ_TClass* superclass,
                     TFactory factory, TInitializer initializer)
    : mName(name),
      mIsInterface(isInterface),
      mInstanceSize(size),
      mSuperclass(superclass),
      mFactory(factory),
      mInitializer(initializer) {}

// The first registration of a name wins. Later calls with the same name get that same object back,
// and their other arguments are ignored.
NQ_TClass* NQ_TClass::GetClassObject(bool isInterface, const char* name, std::size_t instanceSize,
                                     NQ_TClass* superclass, TFactory factory,
                                     TInitializer initializer) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.classes.find(name);
    if (it != r.classes.end()) return it->second.get();
    std::unique_ptr<NQ_TClass> cls(
        new NQ_TClass(isInterface, name, instanceSize, superclass, factory, initializer));
    NQ_TClass* p = cls.get();
    r.classes.emplace(name, std::move(cls));
    return p;
}

// The initializer runs outside the lock, so it may call Find or GetClassObject itself without
// deadlocking on the non-recursive mutex.
bool NQ_TClass::Initialize(NQ_TClass* cls) {
    if (cls == nullptr) return false;
    Registry& r = TheRegistry();
    TInitializer init;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (cls->mInitState != 0) return cls->mInitState > 0;
        init = cls->mInitializer;
    }
    // A null initializer counts as success.
    const bool ok = init == nullptr || init(*cls);
    std::lock_guard<std::mutex> lock(r.mutex);
    // A failed initialiser is tried again by the next call.
    if (ok) cls->mInitState = 1;
    return ok;
}

bool NQ_TClass::IsInitialized() const {
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    return mInitState > 0;
}

// A null name is looked up as the empty name.
NQ_TClass* NQ_TClass::Find(const char* name) {
    return Find(std::string(name ? name : ""));
}

NQ_TClass* NQ_TClass::Find(const std::string& name) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? nullptr : it->second.get();
}

// Answers null for an unknown name or for a class without a factory.
NQ_TObject* NQ_TClass::Create(const std::string& name) {
    NQ_TClass* cls = Find(name);
    if (cls == nullptr || cls->mFactory == nullptr) return nullptr;
    return cls->mFactory();
}

// Adding an interface that is already listed does nothing.
void NQ_TClass::AddInterface(NQ_TClass* iface) {
    std::lock_guard<std::mutex> lock(TheRegistry().mutex);
    for (NQ_TClass* c : mInterfaces)
        if (c == iface) return;
    mInterfaces.push_back(iface);
}

// The comparison goes by name, not by object address.
bool NQ_TClass::IsA(const NQ_TClass* other) const {
    if (other == nullptr) return false;
    return IsA(other->Name());
}

// The walk starts at this class, so a class is a kind of itself, and interfaces of every
// superclass count too.
bool NQ_TClass::IsA(const char* name) const {
    // Interfaces are only added while class objects are made; reading them
    // without the lock is safe once the class object is published.
    for (const NQ_TClass* c = this; c != nullptr; c = c->mSuperclass) {
        if (c->mName == name) return true;
        for (const NQ_TClass* i : c->mInterfaces)
            if (i->mName == name) return true;
    }
    return false;
}

// The walk starts at the superclass, so a class is never its own superclass.
bool NQ_TClass::HasSuperclass(const char* name) const {
    for (const NQ_TClass* c = mSuperclass; c != nullptr; c = c->mSuperclass)
        if (c->mName == name) return true;
    return false;
}

// Interfaces added to any superclass count as interfaces of this class.
bool NQ_TClass::HasInterface(const char* name) const {
    for (const NQ_TClass* c = this; c != nullptr; c = c->mSuperclass)
        for (const NQ_TClass* i : c->mInterfaces)
            if (i->mName == name) return true;
    return false;
}
