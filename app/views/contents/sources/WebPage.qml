import QtQuick
import QtWebEngine
import Korvanta.Display

// The web view of a web source, made by it with its own profile and set up by it. It fills the
// view, never opens another window, refuses every permission and every dialog a page asks for,
// and reports its loads and the end of its render process. Nobody at a screen answers a dialog:
// one left to the engine would be made as a window of its own at every request.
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
    // An alert returns, a confirmation is false and a prompt null; a page that asks before it is
    // left may go.
    onJavaScriptDialogRequested: function(request) {
        request.accepted = true;
        if (request.type === JavaScriptDialogRequest.DialogTypeBeforeUnload) {
            request.dialogAccept();
            return;
        }
        request.dialogReject();
        page.view.reportDialogRefused(request.type === JavaScriptDialogRequest.DialogTypeAlert ? "alert"
                                      : request.type === JavaScriptDialogRequest.DialogTypeConfirm ? "confirm"
                                      : "prompt");
    }
    onAuthenticationDialogRequested: function(request) {
        request.accepted = true;
        request.dialogReject();
        page.view.reportDialogRefused("authentication");
    }
    onFileDialogRequested: function(request) {
        request.accepted = true;
        request.dialogReject();
        page.view.reportDialogRefused("file");
    }
    onColorDialogRequested: function(request) {
        request.accepted = true;
        request.dialogReject();
        page.view.reportDialogRefused("colour");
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
