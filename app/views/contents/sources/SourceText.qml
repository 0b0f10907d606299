import QtQuick
import Korvanta.Display

// A text source: a block of styled text, or rich text, placed in the box by "fontalign" on a
// background that fills the box. The block is as wide as the box, where its lines wrap and are
// aligned; what does not fit in the box's height is cut off at the bottom.
SourceView {
    id: view

    clip: true
    // A fade into this view waits for its rich text to be drawn.
    ready: !sourceStyle.html || richText.ready
    // A background without transparency hides what lies below the box.
    opaque: sourceStyle.hasBackground && sourceStyle.background.a >= 1

    TextSourceStyle {
        id: sourceStyle
        source: view.source
    }

    Rectangle {
        anchors.fill: parent
        visible: sourceStyle.hasBackground
        color: sourceStyle.background
    }

    Item {
        id: block

        width: view.width
        height: Math.min(sourceStyle.html ? richText.implicitHeight : glyphs.implicitHeight, view.height)
        // A block taller than the box starts at the top whatever its alignment: its beginning is
        // what shows.
        y: (sourceStyle.alignment & Qt.AlignTop) ? 0
           : (sourceStyle.alignment & Qt.AlignBottom) ? view.height - height
           : (view.height - height) / 2

        // One shadow: a copy in the shadow colour at its offset. A radius blurs it without a
        // shader of our own: the copy is drawn sharp into a texture with mipmaps, that texture
        // is drawn scaled down by the radius into a second one, and the second is drawn back
        // magnified with linear filtering.
        Item {
            id: shadow

            readonly property int pad: sourceStyle.shadowPad

            visible: sourceStyle.shadow
            x: sourceStyle.shadowDx - pad
            y: sourceStyle.shadowDy - pad
            width: block.width + 2 * pad
            height: block.height + 2 * pad

            Item {
                id: sharpShadow

                anchors.fill: parent

                StyledText {
                    textStyle: sourceStyle
                    shown: sourceStyle.shadow
                    boxHeight: view.height
                    x: shadow.pad
                    y: shadow.pad
                    width: block.width
                    color: sourceStyle.shadowColor
                }
            }

            ShaderEffectSource {
                id: sharpTexture

                anchors.fill: parent
                sourceItem: shadow.pad > 0 ? sharpShadow : null
                hideSource: shadow.pad > 0
                mipmap: true
                smooth: true
            }

            ShaderEffectSource {
                anchors.fill: parent
                sourceItem: shadow.pad > 0 ? sharpTexture : null
                hideSource: shadow.pad > 0
                smooth: true
                textureSize: sourceStyle.shadowTextureSize(Qt.size(width, height))
            }
        }

        StyledText {
            id: glyphs

            textStyle: sourceStyle
            shown: !sourceStyle.html
            boxHeight: view.height
            width: block.width
            color: sourceStyle.color
        }

        // Rich text at the default font and colour of a text item, laid out off the UI thread.
        RichTextView {
            id: richText

            textStyle: sourceStyle
            display: view.display
            visible: sourceStyle.html
            width: block.width
            height: block.height
            maxHeight: view.height
        }
    }

    // Inline components do not see this file's ids: the style is handed in. A text that is not
    // shown holds no text, so that it lays nothing out.
    component BlockText: Text {
        required property TextSourceStyle textStyle
        required property bool shown

        visible: shown
        wrapMode: Text.Wrap
        horizontalAlignment: textStyle.alignment & Qt.AlignHorizontal_Mask
        text: shown ? textStyle.text : ""
    }

    // The plain form with its style; size 0 or less draws nothing. Lines below the box are
    // never laid out: a long word wrapped anywhere costs each line a pass over the rest of it,
    // seconds on the UI thread for a large text.
    component StyledText: BlockText {
        id: styled

        // The height of the box the text is cut at.
        required property real boxHeight

        visible: shown && textStyle.size > 0
        maximumLineCount: Math.max(1, Math.ceil(boxHeight / Math.max(1, lineMetrics.height)) + 1)
        textFormat: Text.PlainText
        font.pixelSize: Math.max(1, Math.round(textStyle.size))
        font.bold: textStyle.bold
        font.italic: textStyle.italic

        FontMetrics {
            id: lineMetrics

            font: styled.font
        }
    }
}
