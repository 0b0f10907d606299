#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utilities/settings_storage/box_store.h"
#include "utilities/settings_storage/settings_storage.h"

namespace korvanta {

// The player's provider: one box file per box name in the storage directory. A box is opened
// on first use and stays open (and locked against other processes) for the provider's life.
class BoxSettingsStorageProvider final : public SettingsStorageProvider {
 public:
  explicit BoxSettingsStorageProvider(std::string storagePath) : SettingsStorageProvider(std::move(storagePath)) {}

  QCoro::Task<bool> initialize() override;
  QCoro::Task<std::string> get(std::string box, std::string key) override;
  QCoro::Task<> save(std::string box, std::string key, std::string value) override;
  // Only a box opened in this run is cleared; another one keeps its stored contents.
  QCoro::Task<> clear(std::string box) override;

  bool isBoxOpen(std::string_view box) const;

 private:
  Box& openBox(const std::string& box);

  BoxStore store_;
  std::unordered_map<std::string, std::unique_ptr<Box>> openBoxes_;
};

}  // namespace korvanta
