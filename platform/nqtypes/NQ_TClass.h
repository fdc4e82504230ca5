// Class objects and the process-wide registry of classes by name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class NQ_TObject;

class NQ_TClass {
public:
    using TFactory = NQ_TObject* (*)();
    using TInitializer = bool (*)(NQ_TClass&);

    // Answers the class object registered under `name`, making and registering
    // it on the first call. Later calls with the same name answer the same
    // object and ignore the other arguments.
    static NQ_TClass* GetClassObject(bool isInterface, const char* name, std::size_t instanceSize,
                                     NQ_TClass* superclass, TFactory factory,
                                     TInitializer initializer);
    // Runs the class's initialiser once; true when the class is usable.
    static bool Initialize(NQ_TClass* cls);
    // The registered class of that name, or nullptr.
    static NQ_TClass* Find(const char* name);
    static NQ_TClass* Find(const std::string& name);
    // Makes a default object of the named class; nullptr when the class is
    // unknown or has no factory. The caller owns the object.
    static NQ_TObject* Create(const std::string& name);

    const char* Name() const { return mName.c_str(); }
    const std::string& NameString() const { return mName; }
    bool IsInterface() const { return mIsInterface; }
    std::size_t InstanceSize() const { return mInstanceSize; }
    NQ_TClass* Superclass() const { return mSuperclass; }
    TFactory Factory() const { return mFactory; }
    bool IsInitialized() const;

    void AddInterface(NQ_TClass* iface);
    // True when `other` is this class, a superclass, or an interface that this
    // class or a superclass implements.
    bool IsA(const NQ_TClass* other) const;
    bool IsA(const char* name) const;
    bool HasSuperclass(const char* name) const;
    bool HasInterface(const char* name) const;

    NQ_TClass(const NQ_TClass&) = delete;
    NQ_TClass& operator=(const NQ_TClass&) = delete;

private:
    NQ_TClass(bool isInterface, const char* name, std::size_t size, NQ_TClass* superclass,
              TFactory factory, TInitializer initializer);

    std::string mName;
    bool mIsInterface;
    std::size_t mInstanceSize;
    NQ_TClass* mSuperclass;
    TFactory mFactory;
    TInitializer mInitializer;
    std::vector<NQ_TClass*> mInterfaces;
    int mInitState = 0;  // 0 not yet, 1 ok, -1 failed; guarded by the registry lock
};
