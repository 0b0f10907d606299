#pragma once

#include <QObject>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <memory>
#include <set>

#include "blocs/content_bloc.h"
#include "blocs/device_cubit.h"
#include "blocs/indicate_connection_cubit.h"
#include "blocs/indicate_content_cubit.h"
#include "blocs/indicate_download_cubit.h"
#include "blocs/indicate_notification_cubit.h"
#include "blocs/overlay_content_cubit.h"
#include "views/components/web_error_dialog_state.h"

namespace korvanta {

class FileManager;
class WebMemoryGuard;

// What the root hands to every view of the screen: the state holders, the UI side's file
// manager and the window's size. Views reach them only through this object, never through the service locator.
class DisplayContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the root")
  // The window's size in logical pixels: contents are laid out against it, nested ones too.
  Q_PROPERTY(QSizeF windowSize READ windowSize NOTIFY windowSizeChanged)
  Q_PROPERTY(korvanta::ContentBloc* contentBloc READ contentBloc CONSTANT)
  Q_PROPERTY(korvanta::OverlayContentCubit* overlayContent READ overlayContent CONSTANT)
  Q_PROPERTY(korvanta::IndicateConnectionCubit* indicateConnection READ indicateConnection CONSTANT)
  Q_PROPERTY(korvanta::IndicateNotificationCubit* indicateNotification READ indicateNotification CONSTANT)
  Q_PROPERTY(korvanta::IndicateContentCubit* indicateContent READ indicateContent CONSTANT)
  Q_PROPERTY(korvanta::IndicateDownloadCubit* indicateDownload READ indicateDownload CONSTANT)
  Q_PROPERTY(korvanta::DeviceCubit* deviceCubit READ deviceCubit CONSTANT)
  // The window's one error dialog, which web sources report their failed loads to.
  Q_PROPERTY(korvanta::WebErrorDialogState* webErrorDialog READ webErrorDialog CONSTANT FINAL)

 public:
  // The seven state holders, made by the root (none of them null).
  struct Holders {
    ContentBloc* contentBloc;
    OverlayContentCubit* overlayContent;
    IndicateConnectionCubit* indicateConnection;
    IndicateNotificationCubit* indicateNotification;
    IndicateContentCubit* indicateContent;
    IndicateDownloadCubit* indicateDownload;
    DeviceCubit* deviceCubit;
  };

  // A context without holders serves views that need none (contents and their sources).
  explicit DisplayContext(std::shared_ptr<FileManager> files, QObject* parent = nullptr);
  ~DisplayContext() override;

  // Where the UI side finds downloaded files (null in a scene without one: no file is found).
  const std::shared_ptr<FileManager>& fileManager() const { return files_; }

  void setHolders(const Holders& holders) { holders_ = holders; }
  ContentBloc* contentBloc() const { return holders_.contentBloc; }
  OverlayContentCubit* overlayContent() const { return holders_.overlayContent; }
  IndicateConnectionCubit* indicateConnection() const { return holders_.indicateConnection; }
  IndicateNotificationCubit* indicateNotification() const { return holders_.indicateNotification; }
  IndicateContentCubit* indicateContent() const { return holders_.indicateContent; }
  IndicateDownloadCubit* indicateDownload() const { return holders_.indicateDownload; }
  DeviceCubit* deviceCubit() const { return holders_.deviceCubit; }

  WebErrorDialogState* webErrorDialog() { return &webErrorDialog_; }

  // Videos count while they play in view, so that the screen's self-check can tell a still
  // picture that is meant from a video that stopped.
  void setVideoPlaying(const QObject* video, bool playing);
  bool videoPlaying() const { return !playingVideos_.empty(); }

  // What bounds the memory of web pages (null in a scene without one: nothing is bounded).
  WebMemoryGuard* webMemoryGuard() const { return webMemoryGuard_; }
  void setWebMemoryGuard(WebMemoryGuard* guard) { webMemoryGuard_ = guard; }

  QSizeF windowSize() const { return windowSize_; }
  void setWindowSize(QSizeF size);

  // Every section on screen costs its views (about 60 KB, with a text source 160 KB): the
  // screen builds at most this many in all, nested contents included, whatever a document
  // lists, so that a content of thousands of sections cannot take the device's memory.
  static constexpr size_t kMaxSectionsOnScreen = 1000;
  // How many of its `wanted` sections the content view `owner` may build, given what the
  // others hold; replaces what `owner` held before.
  size_t claimSections(const QObject* owner, size_t wanted);
  void releaseSections(const QObject* owner) { sectionClaims_.erase(owner); }

 signals:
  void windowSizeChanged();

 private:
  std::shared_ptr<FileManager> files_;
  QSizeF windowSize_;
  Holders holders_{};
  std::set<const QObject*> playingVideos_;
  WebMemoryGuard* webMemoryGuard_ = nullptr;
  std::map<const QObject*, size_t> sectionClaims_;
  WebErrorDialogState webErrorDialog_;
};

}  // namespace korvanta
