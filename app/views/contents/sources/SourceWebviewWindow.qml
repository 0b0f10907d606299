import QtQuick
import Korvanta.Display

// A web source: its page (WebPage.qml, made by WebSource while the view is in the scene) fills
// the box and takes the keyboard focus.
WebSource {
}
