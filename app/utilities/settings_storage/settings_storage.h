#pragma once

#include <QCoroTask>
#include <memory>
#include <string>

#include "runtime/json.h"

namespace korvanta {

// A persistent store of string values under string keys, grouped in named boxes. Maps and
// lists are kept as their compact JSON text; those readers and writers are implemented here
// once, on top of each provider's plain get and save.
class SettingsStorageProvider {
 public:
  explicit SettingsStorageProvider(std::string storagePath) : storagePath_(std::move(storagePath)) {}
  virtual ~SettingsStorageProvider() = default;
  SettingsStorageProvider(const SettingsStorageProvider&) = delete;
  SettingsStorageProvider& operator=(const SettingsStorageProvider&) = delete;

  const std::string& storagePath() const { return storagePath_; }
  bool initialised() const { return initialised_; }

  // True if the provider had been initialised before this call.
  virtual QCoro::Task<bool> initialize();
  // The stored string, "" when the key has none. Errors of the store reach the caller.
  virtual QCoro::Task<std::string> get(std::string box, std::string key) = 0;
  // Returns once the store has accepted the value.
  virtual QCoro::Task<> save(std::string box, std::string key, std::string value) = 0;
  virtual QCoro::Task<> clear(std::string box) = 0;

  // The stored JSON object; `defaultMap` when there is none, it is not JSON or not an object,
  // or the store fails.
  QCoro::Task<Json> getMap(std::string box, std::string key, Json defaultMap);
  // The writers encode the value before their first wait, so the caller's value is not copied
  // and may change once the call returns; the task ends when the store has accepted the text.
  QCoro::Task<> saveMap(std::string box, std::string key, const Json& map);
  // The JSON array under "urls" in box "content"; `defaultList` as getMap has its default.
  QCoro::Task<Json> getList(Json defaultList);
  QCoro::Task<> saveList(const Json& list);

 private:
  std::string storagePath_;
  bool initialised_ = false;
};

// The service worker's settings store: forwards every operation to its provider.
class SettingsStorageService {
 public:
  SettingsStorageService(std::shared_ptr<SettingsStorageProvider> provider, std::string storagePath)
      : provider_(std::move(provider)), storagePath_(std::move(storagePath)) {}

  const std::string& storagePath() const { return storagePath_; }
  SettingsStorageProvider& provider() const { return *provider_; }

  QCoro::Task<bool> initialize() { return provider_->initialize(); }
  QCoro::Task<std::string> get(std::string box, std::string key) {
    return provider_->get(std::move(box), std::move(key));
  }
  QCoro::Task<> save(std::string box, std::string key, std::string value) {
    return provider_->save(std::move(box), std::move(key), std::move(value));
  }
  QCoro::Task<Json> getMap(std::string box, std::string key, Json defaultMap) {
    return provider_->getMap(std::move(box), std::move(key), std::move(defaultMap));
  }
  QCoro::Task<> saveMap(std::string box, std::string key, const Json& map) {
    return provider_->saveMap(std::move(box), std::move(key), map);
  }
  QCoro::Task<Json> getList(Json defaultList) { return provider_->getList(std::move(defaultList)); }
  QCoro::Task<> saveList(const Json& list) { return provider_->saveList(list); }
  QCoro::Task<> clear(std::string box) { return provider_->clear(std::move(box)); }

 private:
  std::shared_ptr<SettingsStorageProvider> provider_;
  std::string storagePath_;
};

}  // namespace korvanta
