import QtQuick
import QtMultimedia
import Korvanta.Display

// A video source: its frames stretched to the box; until the first frame, or when the video
// cannot play, its thumbnail stretched to the box, or a black box when it has none.
VideoSource {
    id: view

    videoSink: output.videoSink
    // Frames and placeholder alike are stretched over the whole box.
    opaque: true

    Rectangle {
        anchors.fill: parent
        color: "black"
        visible: !view.showing
    }

    PictureView {
        anchors.fill: parent
        picture: view.thumbnail
        visible: !view.showing
    }

    VideoOutput {
        id: output

        anchors.fill: parent
        fillMode: VideoOutput.Stretch
        visible: view.showing
    }
}
