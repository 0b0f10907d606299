#include "views/source_image.h"

#include <filesystem>
#include <system_error>

#include "services/event.h"
#include "services/file_manager.h"
#include "utilities/map_json_helper.h"
#include "views/content_helper.h"

namespace korvanta {

ImageSource::ImageSource(QQuickItem* parent) : SourceView(parent) {
  connect(this, &SourceView::sourceChanged, this, [this] {
    fileKey_ = QString::fromStdString(ContentHelper::getValueKeyFile(source().map));
    findFile();
  });
  connect(this, &SourceView::displayChanged, this, &ImageSource::findFile);
}

void ImageSource::findFile() {
  if (!display() || source().map.empty()) return;
  QUrl url;
  if (const auto& files = display()->fileManager()) {
    // The names become a path: only plain segments may, so that no content reaches a file
    // outside the content folder. Such a file is never downloaded either: nothing to ask for.
    const Json& map = source().map;
    const auto type = MapExtGetObject::get<std::string>(map, "type", "");
    const auto name = MapExtGetObject::get<std::string>(map, "save_name", "");
    if (!FileManager::isSafeName(type) || !FileManager::isSafeName(name)) {
      Event::log().error("SourceImage: no file for type \"" + type + "\" and save_name \"" + name + "\"");
    } else {
      const auto path = files->getFileFromSource(map);
      std::error_code error;
      if (std::filesystem::exists(path, error)) {
        url = QUrl::fromLocalFile(QString::fromStdString(path));
      } else {
        Event(EventType::CONTENT_DOWNLOAD, true).send(1000);
      }
    }
  }
  if (url == url_) return;
  url_ = url;
  emit urlChanged();
}

void ImageSource::reportUnreadable() const {
  Event::log().error("SourceImage: " + url_.toLocalFile().toStdString() +
                     " cannot be read as a picture; the box stays empty");
}

}  // namespace korvanta
