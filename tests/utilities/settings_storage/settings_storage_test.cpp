/*
 * Exercises the settings store end to end against real box files in a temporary directory. Each
 * service call returns a coroutine task, and run drives it to its end by pumping the Qt event
 * loop, then hands back the value or rethrows what the task threw. A restart is played by
 * destroying the service and starting another on the same directory; the old one has to go first,
 * since a box that one store holds cannot be opened by a second. Log lines land in the fixture's
 * virtual side, where two tests look at them.
 */
#include "utilities/settings_storage/settings_storage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/virtual_side.h"
#include "utilities/settings_storage/providers/box_settings_storage_provider.h"

namespace korvanta {
namespace {

// Runs a task to its end and hands back its result or its exception (QCoro::waitFor would
// wait forever for a task that throws).
struct Outcome {
  std::exception_ptr error;
  bool done = false;
};

// Takes the task, the value and the outcome by reference, so all three must outlive this
// coroutine; run keeps them in its own frame or its caller's while finish waits.
template <class T>
QCoro::Task<> settle(QCoro::Task<T>& task, std::optional<T>& value, Outcome& outcome) {
  try {
    value = co_await task;
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

inline QCoro::Task<> settle(QCoro::Task<>& task, Outcome& outcome) {
  try {
    co_await task;
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

void finish(const Outcome& outcome) {
  // Real time, not virtual: a task gets ten seconds before the test fails. Each pass handles
  // events for at most 50 ms, so the deadline is looked at again even under a steady flow of
  // events.
  QDeadlineTimer deadline(10000);
  while (!outcome.done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!outcome.done) throw std::runtime_error("task did not finish");
  // Rethrown with its original type, so that EXPECT_THROW around run can look for BoxStoreError.
  if (outcome.error) std::rethrow_exception(outcome.error);
}

// A temporary passed here lives until the caller's full expression ends, which covers the whole
// wait.
template <class T>
T run(QCoro::Task<T>&& task) {
  Outcome outcome;
  if constexpr (std::is_void_v<T>) {
    auto waiter = settle(task, outcome);
    finish(outcome);
  } else {
    // Filled on success; on failure finish throws before the dereference below, so an empty value
    // is not read.
    std::optional<T> value;
    auto waiter = settle(task, value, outcome);
    finish(outcome);
    return std::move(*value);
  }
}

class SettingsStorageTest : public ::testing::Test {
 protected:
  std::string path() const { return temp_.path().toStdString(); }

  // A fresh start of the worker's store on the same directory.
  std::unique_ptr<SettingsStorageService> start() {
    auto service = create();
    // Initialize answers whether it had been done before on this service, so false is right for
    // each new one, also when the directory already holds boxes.
    EXPECT_FALSE(run(service->initialize()));
    return service;
  }
  std::unique_ptr<SettingsStorageService> create() const {
    return std::make_unique<SettingsStorageService>(std::make_shared<BoxSettingsStorageProvider>(path()), path());
  }
  BoxSettingsStorageProvider& providerOf(SettingsStorageService& service) {
    return static_cast<BoxSettingsStorageProvider&>(service.provider());
  }

  QTemporaryDir temp_;
  testing::VirtualSide side_;
};

TEST_F(SettingsStorageTest, InitializeOnceThenReportsItWasDone) {
  auto service = create();
  EXPECT_EQ(service->storagePath(), path());
  EXPECT_EQ(service->provider().storagePath(), path());
  EXPECT_THROW(run(service->get("content", "status")), BoxStoreError);  // no home directory yet

  EXPECT_FALSE(run(service->initialize()));
  EXPECT_TRUE(service->provider().initialised());
  EXPECT_TRUE(run(service->initialize()));
  EXPECT_EQ(run(service->get("content", "status")), "");
}

TEST_F(SettingsStorageTest, SavedValueIsReadBackAlsoAfterARestart) {
  auto service = start();
  run(service->save("content", "status", "ready"));
  EXPECT_EQ(run(service->get("content", "status")), "ready");
  EXPECT_EQ(run(service->get("content", "payload")), "");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(path()) / "content.box"));

  // Destroyed before start runs: in a plain assignment the new store would be built while the old
  // one still lived.
  service.reset();
  service = start();
  EXPECT_EQ(run(service->get("content", "status")), "ready");
}

TEST_F(SettingsStorageTest, BoxNamesAreTakenInLowerCase) {
  auto service = start();
  run(service->save("Device", "settings", "{}"));
  EXPECT_EQ(run(service->get("device", "settings")), "{}");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(path()) / "device.box"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path()) / "Device.box"));
}

TEST_F(SettingsStorageTest, MapKeepsItsKeyOrderAndIsStoredAsCompactJson) {
  auto service = start();
  const Json fallback = {{"fallback", true}};
  EXPECT_EQ(run(service->getMap("device", "settings", Json::object())), Json::object());
  EXPECT_EQ(run(service->getMap("device", "settings", fallback)), fallback);

  Json settings = Json::object();
  settings["zeta"] = 1;
  settings["alpha"] = Json{{"y", Json::array({1, 2.5, "x"})}, {"b", nullptr}};
  settings["mid"] = "text \xc3\xbc";
  run(service->saveMap("device", "settings", settings));

  const std::string stored = run(service->get("device", "settings"));
  // Keys stay in insertion order (zeta before alpha), the nested null is kept, and the UTF-8 bytes
  // of the umlaut are written as they are, not as an escape.
  EXPECT_EQ(stored, "{\"zeta\":1,\"alpha\":{\"y\":[1,2.5,\"x\"],\"b\":null},\"mid\":\"text \xc3\xbc\"}");
  service.reset();
  service = start();
  const Json read = run(service->getMap("device", "settings", fallback));
  EXPECT_EQ(read.dump(), settings.dump());  // dump compares the order as well
}

TEST_F(SettingsStorageTest, TextOfTheWrongKindReadsAsTheDefault) {
  auto service = start();
  const Json mapDefault = {{"default", "map"}};
  const Json listDefault = Json::array({"default"});
  struct Case {
    const char* stored;
    bool mapReadable;
    bool listReadable;
  };
  // Valid JSON is not enough: 42, null and a quoted text parse but are neither an object nor an
  // array, so both readers give their defaults. [1,2] reads as a list and gives the map default.
  const std::vector<Case> cases = {
      {"", false, false},         {"not json", false, false}, {"{\"a\":", false, false}, {"[1,2]", false, true},
      {"{\"a\":1}", true, false}, {"\"text\"", false, false}, {"42", false, false},      {"null", false, false},
      {"{}", true, false},        {"[]", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    run(service->save("device", "settings", c.stored));
    run(service->save("content", "urls", c.stored));
    const Json map = run(service->getMap("device", "settings", mapDefault));
    const Json list = run(service->getList(listDefault));
    EXPECT_EQ(map, c.mapReadable ? Json::parse(c.stored) : mapDefault);
    EXPECT_EQ(list, c.listReadable ? Json::parse(c.stored) : listDefault);
  }
  // Unsuitable text falls back silently, unlike a store error, which leaves a log entry.
  EXPECT_TRUE(side_.sender().logs().empty());
}

TEST_F(SettingsStorageTest, ListLivesUnderUrlsOfContent) {
  auto service = start();
  EXPECT_EQ(run(service->getList(Json::array())), Json::array());
  const Json urls = Json::array({Json{{"url", "http://127.0.0.1/a.png"}, {"id", 3}}, Json{{"url", "b"}}});
  run(service->saveList(urls));
  EXPECT_EQ(run(service->get("content", "urls")), urls.dump());
  EXPECT_EQ(run(service->getList(Json::array())), urls);

  // A stored object is not a list.
  run(service->saveMap("content", "urls", Json{{"url", "x"}}));
  EXPECT_EQ(run(service->getList(Json::array())), Json::array());
}

TEST_F(SettingsStorageTest, ClearEmptiesOnlyABoxOpenedInThisRun) {
  auto service = start();
  run(service->saveMap("device", "settings", Json{{"a", 1}}));
  run(service->saveMap("device", "server-settings", Json{{"b", 2}}));
  run(service->save("content", "status", "ready"));
  service.reset();

  service = start();
  // This read opens the box in the new run; without it the clear below would leave device as it
  // leaves content.
  EXPECT_EQ(run(service->getMap("device", "settings", Json::object())), (Json{{"a", 1}}));
  run(service->clear("device"));
  run(service->clear("content"));  // not opened in this run: untouched
  EXPECT_FALSE(providerOf(*service).isBoxOpen("content"));
  EXPECT_EQ(run(service->getMap("device", "settings", Json::object())), Json::object());
  EXPECT_EQ(run(service->getMap("device", "server-settings", Json::object())), Json::object());
  EXPECT_EQ(run(service->get("content", "status")), "ready");

  service.reset();
  service = start();
  EXPECT_EQ(run(service->get("device", "settings")), "");
  // An emptied box keeps its file, at zero bytes, after a restart.
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(path()) / "device.box"), 0u);
}

TEST_F(SettingsStorageTest, StoreErrorsReachPlainCallersWhileReadersFallBack) {
  auto holder = start();
  run(holder->save("device", "settings", "{\"a\":1}"));
  run(holder->save("content", "urls", "[1]"));

  // A second store on the same directory cannot open boxes that the first holds.
  auto second = start();
  // Initialising beside the first store works; the clash shows when a box is opened. get, save,
  // saveMap and saveList pass it on, while getMap and getList catch it and return the default.
  EXPECT_THROW(run(second->get("device", "settings")), BoxStoreError);
  EXPECT_THROW(run(second->save("device", "settings", "{}")), BoxStoreError);
  EXPECT_THROW(run(second->saveMap("device", "settings", Json::object())), BoxStoreError);
  EXPECT_THROW(run(second->saveList(Json::array())), BoxStoreError);
  EXPECT_EQ(run(second->getMap("device", "settings", Json{{"d", 0}})), (Json{{"d", 0}}));
  EXPECT_EQ(run(second->getList(Json::array())), Json::array());
  const auto logs = side_.sender().logs();
  ASSERT_EQ(logs.size(), 2u);  // one error for each reader that fell back
  const std::string message = logs[0].value("message", "");
  EXPECT_NE(message.find("already open in another process"), std::string::npos) << message;

  // Nothing of the refused writes reached the files; the failed opening is retried later.
  holder.reset();
  // The same service now succeeds and finds {"a":1} and [1], not the empty object and list it
  // tried to write.
  EXPECT_EQ(run(second->getMap("device", "settings", Json::object())), (Json{{"a", 1}}));
  EXPECT_EQ(run(second->getList(Json::array())), Json::array({1}));
}

}  // namespace
}  // namespace korvanta
