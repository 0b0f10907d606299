/*
 * korvanta.js: the player's script for its local web pages.
 *
 * A local page starts with a base element written by the player:
 *
 *   <base id='devicebase' data-id='SOURCE_ID' data-device='DEVICE_JSON' href='./' />
 *
 * where DEVICE_JSON is the device description as JSON, with every backslash doubled and every
 * apostrophe preceded by a backslash. A page includes this script with
 * <script src="korvanta.js"></script> (it lies in the same folder) and then finds:
 *
 *   window.korvanta.sourceId     the source id ("" when the page has none)
 *   window.korvanta.device       the device description as an object (null when absent or
 *                                unreadable)
 *   window.korvanta.deviceText   the description's text as found in the page ("" when absent)
 *   window.korvanta.baseUrl      the address relative references resolve against
 *   window.korvanta.asset(name)  the address of a file beside the page, e.g. an image
 *   window.korvanta.ready(fn)    calls fn(window.korvanta) once the document has loaded
 *
 * Without data attributes, "id" and "device" are taken from the query of the base address
 * (href='./?id=...&device=...'), so a page can also be opened by hand for testing.
 */
(function () {
  'use strict';

  function findBase() {
    return document.getElementById('devicebase') || document.querySelector('base');
  }

  function queryOf(base) {
    try {
      return new URL(base.href, document.baseURI).searchParams;
    } catch (e) {
      return new URLSearchParams('');
    }
  }

  // Undoes the player's escaping: a backslash takes the next character literally.
  function unescape(text) {
    var out = '';
    for (var i = 0; i < text.length; i++) {
      var c = text.charAt(i);
      if (c === '\\' && i + 1 < text.length) {
        out += text.charAt(++i);
      } else {
        out += c;
      }
    }
    return out;
  }

  function parseDevice(text) {
    if (!text) return null;
    var candidates = [unescape(text), text];
    for (var i = 0; i < candidates.length; i++) {
      try {
        return JSON.parse(candidates[i]);
      } catch (e) {
        // try the next reading
      }
    }
    return null;
  }

  var base = findBase();
  var query = base ? queryOf(base) : new URLSearchParams('');
  var sourceId = (base && base.getAttribute('data-id')) || query.get('id') || '';
  var deviceText = (base && base.getAttribute('data-device')) || query.get('device') || '';
  var baseUrl = document.baseURI;

  var korvanta = {
    sourceId: sourceId,
    device: parseDevice(deviceText),
    deviceText: deviceText,
    baseUrl: baseUrl,
    asset: function (name) {
      return new URL(String(name), baseUrl).href;
    },
    ready: function (fn) {
      if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', function () {
          fn(korvanta);
        });
      } else {
        fn(korvanta);
      }
    }
  };

  window.korvanta = Object.freeze(korvanta);
})();
