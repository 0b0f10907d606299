import QtQuick
import Korvanta.Display

// A video source: its thumbnail stretched to the box, or a black box when it has none.
VideoSource {
    id: view

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    Image {
        anchors.fill: parent
        source: view.thumbnail
        fillMode: Image.Stretch
        asynchronous: true
    }
}
