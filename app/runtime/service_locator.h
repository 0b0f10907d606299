#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace korvanta {

// The type's name as written in the source ("korvanta::Device"), for messages.
std::string readableTypeName(const std::type_info& type);

// A plain registry from type to its one instance on this side.
class ServiceLocator {
 public:
  template <class T>
  void registerSingleton(std::shared_ptr<T> instance) {
    const std::type_index key(typeid(T));
    if (entries_.count(key)) {
      throw std::logic_error("Type " + readableTypeName(typeid(T)) + " is already registered");
    }
    entries_.emplace(key, std::shared_ptr<void>(std::move(instance)));
  }

  // The registered instance, or nullptr.
  template <class T>
  std::shared_ptr<T> find() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The registered instance; fails when the type is not registered.
  template <class T>
  std::shared_ptr<T> get() const {
    auto instance = find<T>();
    if (!instance) throw std::logic_error("Type " + readableTypeName(typeid(T)) + " is not registered");
    return instance;
  }

  template <class T>
  bool isRegistered() const {
    return entries_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace korvanta
