/*
 * Keeps a content's sections as keyed rows with boxes scaled to the window, and reports when the
 * content is seen. Setters called before componentComplete() only store their values; from then on
 * a new content, generation, display or window size runs rebuild(), which claims room for the
 * sections from the display and hands the rows to the list model. The complete_ flag also holds
 * back the events, so no end is reported for a view that never began.
 */
#include "views/contents/content_view_state.h"

#include <QGuiApplication>

#include "runtime/event.h"
#include "runtime/side.h"
#include "utilities/map_json_helper.h"
#include "views/contents/sources/content_helper.h"

namespace korvanta {

ContentViewState::ContentViewState(QObject* parent) : QObject(parent) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, &ContentViewState::onApplicationState);
  }
}

ContentViewState::~ContentViewState() {
  // Without this the sections of a view that is gone would go on counting against the display's
  // other views. display_ is a QPointer, so it is null here if the display went first.
  if (display_) display_->releaseSections(this);
  if (complete_) reportEnd(true);
}

void ContentViewState::setContent(const ContentValue& content) {
  // Contents compare by their map, so the same document again does nothing; a new generation
  // rebuilds even then.
  if (content == content_) return;
  content_ = content;
  if (complete_) rebuild();
  emit contentChanged();
}

void ContentViewState::setGeneration(int generation) {
  if (generation == generation_) return;
  generation_ = generation;
  if (complete_) rebuild();
  emit generationChanged();
}

void ContentViewState::setDisplay(DisplayContext* display) {
  if (display == display_) return;
  if (display_) {
    disconnect(display_, nullptr, this, nullptr);
    display_->releaseSections(this);
  }
  display_ = display;
  // Before rebuild(), so that views made for new rows already find the new display.
  sections_.setDisplay(display);
  if (display_) {
    connect(display_, &DisplayContext::windowSizeChanged, this, [this] {
      if (complete_) rebuild();
    });
  }
  if (complete_) rebuild();
  emit displayChanged();
}

void ContentViewState::componentComplete() {
  complete_ = true;
  canvasWidth_ = content_.width;
  canvasHeight_ = content_.height;
  startedMs_ = Side::current().clock().elapsedMs();
  reportView();
  rebuild();
}

void ContentViewState::rebuild() {
  const size_t listed = content_.sections.size();
  // Without a display there is no limit; with one, a grant below `listed` drops sections from the
  // end of the list.
  const size_t shown = display_ ? display_->claimSections(this, listed) : listed;
  if (shown < listed && !sectionsCut_) {
    sectionsCut_ = true;
    Event::log().error("content \"" + MapExtGetObject::get<std::string>(content_.map, "id", "") + "\" has " +
                       std::to_string(listed) + " sections; the screen builds at most " +
                       std::to_string(DisplayContext::kMaxSectionsOnScreen) + " in all: only its first " +
                       std::to_string(shown) + " are shown");
  }
  std::vector<KeyedListModel::Row> rows;
  rows.reserve(shown);
  for (size_t i = 0; i < shown; ++i) {
    const SectionValue& section = content_.sections[i];
    rows.push_back({QString::fromStdString(ContentHelper::getValueKey(section.map)), QVariant::fromValue(section),
                    sectionBox(section)});
  }
  // setRows() matches rows by key, so sections with equal keys have to be told apart first.
  KeyedListModel::uniqueKeys(rows);
  sections_.setRows(std::move(rows));
}

QRectF ContentViewState::sectionBox(const SectionValue& section) const {
  return sectionBox(section, canvasWidth_, canvasHeight_, display_ ? display_->windowSize() : QSizeF());
}

QRectF ContentViewState::sectionBox(const SectionValue& section, int64_t canvasWidth, int64_t canvasHeight,
                                    QSizeF window) {
  // A canvas that cannot divide is shown 1:1 from the top-left.
  if (canvasWidth <= 0 || canvasHeight <= 0) {
    return QRectF(static_cast<double>(section.x), static_cast<double>(section.y), static_cast<double>(section.w),
                  static_cast<double>(section.h));
  }
  // Division first, then the window's size: the layout's own order of operations.
  const auto scaled = [](int64_t value, int64_t canvas, double window) {
    // With x 480 on a canvas 1920 wide and a window 1280 wide, 480 / 1920 is 0.25 and the box
    // starts at 320.
    return window * (static_cast<double>(value) / static_cast<double>(canvas));
  };
  return QRectF(scaled(section.x, canvasWidth, window.width()), scaled(section.y, canvasHeight, window.height()),
                scaled(section.w, canvasWidth, window.width()), scaled(section.h, canvasHeight, window.height()));
}

int64_t ContentViewState::secondsShown() const {
  // Integer division drops the rest: 59,999 ms gives 59.
  return (Side::current().clock().elapsedMs() - startedMs_) / 1000;
}

void ContentViewState::reportView() {
  if (content_.tracked) {
    play_.begin(Json{{"content_id", content_.id}, {"section_id", ""}, {"section_index", -1}, {"source", ""},
                     {"source_id", ""}, {"type", "content"},
                     {"name", MapExtGetObject::get<std::string>(content_.map, "name", "")}});
  }
  Json object = Json::object();
  object["content"] = content_.map;
  Event(EventType::CONTENT_VIEW, std::move(object)).send();
}

void ContentViewState::reportEnd(bool complete) {
  // Does nothing if the play has already ended, as when the application went inactive before the
  // view goes; CONTENT_END is sent in either case.
  play_.end(complete);
  Json object = Json::object();
  object["content"] = content_.map;
  object["timer"] = secondsShown();
  Event(EventType::CONTENT_END, std::move(object)).send();
}

void ContentViewState::onApplicationState(Qt::ApplicationState state) {
  if (!complete_) return;
  if (state == Qt::ApplicationActive) reportView();
  if (state == Qt::ApplicationInactive) reportEnd(false);
}

}  // namespace korvanta
