import QtQml
import QtQuick
import Korvanta.Display

// One section: the view of its current source, cross-faded into the next one. The rotation
// (which source, when, and whether a view is new) and its switcher (which slot shows, fades or
// holds a video made ahead) are C++ state; here the two slots load the views they are asked for
// and are drawn at the switcher's opacities.
Item {
    id: section

    required property sectionValue value
    required property int generation
    required property DisplayContext display

    clip: true

    function rendererUrl(renderer: int): url {
        switch (renderer) {
        case ContentSectionState.Content:
            return Qt.resolvedUrl("sources/SourceContent.qml");
        case ContentSectionState.Text:
            return Qt.resolvedUrl("sources/SourceText.qml");
        case ContentSectionState.Image:
            return Qt.resolvedUrl("sources/SourceImage.qml");
        case ContentSectionState.Video:
            return Qt.resolvedUrl("sources/SourceVideo.qml");
        case ContentSectionState.Web:
            return Qt.resolvedUrl("sources/SourceWebviewWindow.qml");
        default:
            return Qt.resolvedUrl("sources/SourceBlank.qml");
        }
    }

    Component.onCompleted: rotation.switcher.begin()

    ContentSectionState {
        id: rotation

        section: section.value
        generation: section.generation
    }

    Loader {
        id: slotA

        anchors.fill: parent
        opacity: rotation.switcher.opacityA
        z: rotation.switcher.zA
        onLoaded: rotation.switcher.viewLoaded(0, item as SourceView)
    }

    Loader {
        id: slotB

        anchors.fill: parent
        opacity: rotation.switcher.opacityB
        z: rotation.switcher.zB
        onLoaded: rotation.switcher.viewLoaded(1, item as SourceView)
    }

    Connections {
        function onLoadRequested(slot: int, renderer: int, source: sourceValue, loop: bool, playing: bool) {
            const properties = {
                "source": source,
                "display": section.display,
                "loop": loop
            };
            // A video made ahead waits paused on its first frame.
            if (renderer === ContentSectionState.Video)
                properties.playing = playing;
            (slot === 0 ? slotA : slotB).setSource(section.rendererUrl(renderer), properties);
        }

        function onUnloadRequested(slot: int) {
            (slot === 0 ? slotA : slotB).source = "";
        }

        target: rotation.switcher
    }

    // Plays switch when the frame that shows the new view has been presented.
    Connections {
        function onFrameSwapped() {
            rotation.framePresented();
        }

        target: rotation.awaitingFrame ? section.Window.window : null
    }
}
