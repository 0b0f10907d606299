import QtQuick
import QtWebEngine
import Korvanta.Display

// A web source: the page fills the box and takes the keyboard focus. The web view exists only
// while the view is in the scene; WebSource sets it up. It never opens another window, refuses
// every permission a page asks for, and reports its loads and the end of its render process.
WebSource {
    id: view

    Loader {
        anchors.fill: parent
        active: view.live
        focus: true

        sourceComponent: WebEngineView {
            id: page

            profile: view.profile
            focus: true
            settings.javascriptCanOpenWindows: false

            // Unhandled, a new window request opens nothing.
            onNewWindowRequested: function(request) {
                console.warn("SourceWebviewWindow: a new window for " + request.requestedUrl + " was denied");
            }
            onFeaturePermissionRequested: function(securityOrigin, feature) {
                page.grantFeaturePermission(securityOrigin, feature, false);
            }
            onLoadingChanged: function(loadingInfo) {
                view.reportLoad(loadingInfo.status === WebEngineView.LoadStartedStatus,
                                loadingInfo.status === WebEngineView.LoadFailedStatus,
                                loadingInfo.errorCode, loadingInfo.errorString);
            }
            onRenderProcessTerminated: function(terminationStatus, exitCode) {
                view.reportRenderEnded(terminationStatus, exitCode);
            }
            Component.onCompleted: view.attach(page)
        }
    }
}
