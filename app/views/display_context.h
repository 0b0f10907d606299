#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace korvanta {

class FileManager;

// What the root hands to every view of the screen: the state holders and the UI side's file
// manager. Views reach them only through this object, never through the service locator.
class DisplayContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")

 public:
  explicit DisplayContext(std::shared_ptr<FileManager> files, QObject* parent = nullptr);
  ~DisplayContext() override;

  // Where the UI side finds downloaded files (null in a scene without one: no file is found).
  const std::shared_ptr<FileManager>& fileManager() const { return files_; }

 private:
  std::shared_ptr<FileManager> files_;
};

}  // namespace korvanta
