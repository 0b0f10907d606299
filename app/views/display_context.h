#pragma once

#include <QObject>
#include <QSizeF>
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
  // The window's size in logical pixels: contents are laid out against it, nested ones too.
  Q_PROPERTY(QSizeF windowSize READ windowSize NOTIFY windowSizeChanged)

 public:
  explicit DisplayContext(std::shared_ptr<FileManager> files, QObject* parent = nullptr);
  ~DisplayContext() override;

  // Where the UI side finds downloaded files (null in a scene without one: no file is found).
  const std::shared_ptr<FileManager>& fileManager() const { return files_; }

  QSizeF windowSize() const { return windowSize_; }
  void setWindowSize(QSizeF size);

 signals:
  void windowSizeChanged();

 private:
  std::shared_ptr<FileManager> files_;
  QSizeF windowSize_;
};

}  // namespace korvanta
