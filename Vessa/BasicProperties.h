// A bag of named values of any copyable type; the bag owns clones of them.
#pragma once

#include <Vessa/VessaExport.h>

#include <map>
#include <memory>
#include <typeinfo>
#include <utility>

namespace KelProp {

// A value object of the bag.
class VESSA_EXPORT StorageBase {
public:
    // A new value object holding a copy; owned by the caller.
    virtual StorageBase* Clone() const = 0;
    virtual const std::type_info& Type() const = 0;
    virtual ~StorageBase();
};

template <typename T>
class Storage : public StorageBase {
public:
    StorageBase* Clone() const override;
    const std::type_info& Type() const override { return typeid(T); }
    virtual void Set(const T& value) = 0;
    virtual T& Get() = 0;
    virtual const T& Get() const = 0;
};

template <typename T>
class Value : public Storage<T> {
public:
    Value() = default;
    explicit Value(const T& value) : value_(value) {}
    void Set(const T& value) override { value_ = value; }
    T& Get() override { return value_; }
    const T& Get() const override { return value_; }

private:
    T value_{};
};

template <typename T>
StorageBase* Storage<T>::Clone() const {
    return new Value<T>(Get());
}

// Names are ordered by the key type's own order.
template <typename Key>
class BasicProperties {
public:
    BasicProperties() = default;
    BasicProperties(const BasicProperties& other) { CloneFrom(other); }
    BasicProperties& operator=(const BasicProperties& other) {
        if (this != &other) {
            BasicProperties copy(other);
            values_.swap(copy.values_);
        }
        return *this;
    }
    virtual ~BasicProperties() = default;

    bool Has(const Key& name) const { return values_.count(name) != 0; }

    // Stores a copy under the name, replacing what was there.
    template <typename T>
    void Set(const Key& name, const T& value) {
        auto it = values_.find(name);
        if (it != values_.end()) {
            if (auto* storage = dynamic_cast<Storage<T>*>(it->second.get())) {
                storage->Set(value);
                return;
            }
        }
        values_[name] = std::make_unique<Value<T>>(value);
    }

    // The stored value; a name that is not there is first added with an empty
    // value. Throws std::bad_cast when the stored value has another type.
    template <typename T>
    T& Get(const Key& name) {
        auto it = values_.find(name);
        if (it == values_.end()) {
            it = values_.emplace(name, std::make_unique<Value<T>>()).first;
        }
        auto* storage = dynamic_cast<Storage<T>*>(it->second.get());
        if (storage == nullptr) {
            throw std::bad_cast();
        }
        return storage->Get();
    }

private:
    void CloneFrom(const BasicProperties& other) {
        for (const auto& entry : other.values_) {
            values_.emplace(entry.first, std::unique_ptr<StorageBase>(entry.second->Clone()));
        }
    }

    std::map<Key, std::unique_ptr<StorageBase>> values_;
};

}  // namespace KelProp
