import QtQuick
import Korvanta.Display

// The root of the screen: a box of the window's size (set by MyApp) holding three layers,
// bottom to top: the main contents, the overlay contents and the indicator bar.
Item {
    id: root

    required property MyAppState appState
    readonly property string title: appState.title

    // Main layer: the active main contents, or the waiting screen while there are none.
    Item {
        id: mainLayer

        property var contents: []

        anchors.fill: parent

        Loader {
            anchors.fill: parent
            active: mainLayer.contents.length === 0
            sourceComponent: WaitingScreen {}
        }
    }

    // Overlay layer: contents shown above the main ones.
    Item {
        id: overlayLayer
        anchors.fill: parent
    }

    // Indicator bar.
    Item {
        id: indicatorBar
        anchors.fill: parent
    }
}
