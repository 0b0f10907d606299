import QtQml
import QtQuick
import Korvanta.Display

// One section: the view of its current source, cross-faded into the next one. The rotation
// (which source, when, and whether a view is new) is decided by ContentSectionState; here two
// slots take turns, and the fade's level comes from the state, stepped in real time.
Item {
    id: section

    required property sectionValue value
    required property int generation
    required property DisplayContext display

    // The slot that shows the current source, the one fading in (if any) and the one going.
    property Loader shown: null
    property Loader incoming: null
    // The slot fading out, and its opacity when the fade began.
    property Loader fading: null
    property real fadingFrom: 1
    // The slot holding the next source's video made ahead of its switch, and that source's index.
    property Loader prepared: null
    property int preparedIndex: -1
    // A video to make ahead once the running fade frees a slot.
    property bool preparePending: false
    property bool completed: false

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

    function present() {
        if (!completed)
            return;
        const shownView = shown ? shown.item as SourceView : null;
        if (shownView && rotation.inPlace && !incoming) {
            shownView.source = rotation.current;
            rotation.viewOnScreen();
            return;
        }
        finishFade();
        if (prepared && preparedIndex === rotation.index && rotation.renderer === ContentSectionState.Video) {
            // The video made ahead waits on its first frame: the fade runs into that frame.
            const ready = prepared;
            prepared = null;
            preparedIndex = -1;
            ready.z = 1;
            if (shown)
                shown.z = 0;
            const video = ready.item as VideoSource;
            if (video)
                video.playing = true;
            incoming = ready;
            startWhenReady();
            return;
        }
        dropPrepared();
        const slot = shown === slotA ? slotB : slotA;
        slot.opacity = 0;
        slot.z = 1;
        if (shown)
            shown.z = 0;
        slot.setSource(rendererUrl(rotation.renderer), {
            "source": rotation.current,
            "display": section.display,
            "loop": rotation.loop
        });
        incoming = slot;
        startWhenReady();
    }

    // Makes the next source's video in the free slot, paused on its first frame and unseen.
    function prepare() {
        if (!completed || rotation.upcomingIndex < 0)
            return;
        if (fading || incoming) {
            preparePending = true;
            return;
        }
        preparePending = false;
        dropPrepared();
        const slot = shown === slotA ? slotB : slotA;
        slot.opacity = 0;
        slot.z = 0;
        slot.setSource(rendererUrl(ContentSectionState.Video), {
            "source": rotation.upcoming,
            "display": section.display,
            "loop": rotation.loop,
            "playing": false
        });
        prepared = slot;
        preparedIndex = rotation.upcomingIndex;
    }

    function dropPrepared() {
        if (prepared && prepared !== shown && prepared !== incoming)
            prepared.source = "";
        prepared = null;
        preparedIndex = -1;
    }

    function finishFade() {
        if (rotation.fade.running)
            rotation.fade.complete();
        if (fading && fading !== shown)
            fading.source = "";
        fading = null;
        if (shown)
            shown.opacity = 1;
        if (preparePending)
            prepare();
    }

    // The fade starts once the incoming view can be seen (an image decoded).
    function startWhenReady() {
        const view = incoming ? incoming.item as SourceView : null;
        if (view && !view.ready)
            return;
        const outgoing = shown;
        shown = incoming;
        incoming = null;
        rotation.viewOnScreen();
        if (!outgoing || rotation.transitionMs <= 0) {
            shown.opacity = 1;
            if (outgoing)
                outgoing.source = "";
            return;
        }
        fading = outgoing;
        fadingFrom = outgoing.opacity;
        rotation.fade.start();
    }

    function stepFade() {
        const level = rotation.fade.value;
        if (shown)
            shown.opacity = level;
        if (fading)
            fading.opacity = fadingFrom * (1 - level);
    }

    Component.onCompleted: {
        completed = true;
        present();
    }

    ContentSectionState {
        id: rotation

        section: section.value
        generation: section.generation
        onSwitched: section.present()
        onPreparing: section.prepare()
    }

    Loader {
        id: slotA

        anchors.fill: parent
        opacity: 0
    }

    Loader {
        id: slotB

        anchors.fill: parent
        opacity: 0
    }

    Connections {
        function onReadyChanged() {
            section.startWhenReady();
        }

        target: section.incoming ? section.incoming.item as SourceView : null
    }

    // Plays switch when the frame that shows the new view has been presented.
    Connections {
        function onFrameSwapped() {
            rotation.framePresented();
        }

        target: rotation.awaitingFrame ? section.Window.window : null
    }

    // A video's end may advance the section.
    Connections {
        function onEnded() {
            rotation.videoEnded();
        }

        target: section.shown ? section.shown.item as SourceView : null
    }

    Connections {
        function onValueChanged() {
            section.stepFade();
        }

        function onFinished() {
            section.finishFade();
        }

        target: rotation.fade
    }
}
