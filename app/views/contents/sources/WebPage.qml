import QtQuick
import QtWebEngine
import Korvanta.Display

// The web view of a web source, made by it with its own profile and set up by it. It fills the
// view, never opens another window, refuses every permission a page asks for, and reports its
// loads and the end of its render process.
WebEngineView {
    id: page

    required property WebSource view

    anchors.fill: parent
    focus: true
    settings.javascriptCanOpenWindows: false

    // Unhandled, a request for a new window opens nothing.
    onNewWindowRequested: function(request) {
        console.warn("SourceWebviewWindow: a new window for " + request.requestedUrl + " was denied");
    }
    onFeaturePermissionRequested: function(securityOrigin, feature) {
        page.grantFeaturePermission(securityOrigin, feature, false);
    }
    onLoadingChanged: function(loadingInfo) {
        page.view.reportLoad(loadingInfo.status === WebEngineView.LoadStartedStatus,
                             loadingInfo.status === WebEngineView.LoadFailedStatus,
                             loadingInfo.errorCode, loadingInfo.errorString);
    }
    onRenderProcessTerminated: function(terminationStatus, exitCode) {
        page.view.reportRenderEnded(terminationStatus, exitCode);
    }
}
