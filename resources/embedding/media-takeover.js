// SPDX-License-Identifier: GPL-3.0-or-later
// Station pages' own players, played by the program's stream player. Every <audio> and <video>
// element of every frame whose source (its src, else a <source> child) is a network stream is
// taken over: the element is given an empty MediaSource of its own (srcObject), so it loads and
// plays nothing, while its play, pause and volume, whoever drives them (the page's script, its
// custom buttons, the element's own controls), are played by the program's player through the
// "snqplayer" message handler. The player's state comes back as the element's events ("playing",
// "waiting", "error", a pause when the stream ends) and its stream titles as the element's title
// attribute and a "sonquilltitle" event, so the page's own controls and "now playing" displays
// keep working while what plays is recorded. An element fed by the page's own MediaSource
// player (hls.js and the like) keeps its feed, muted, while the program plays the HLS or DASH
// manifest that player fetched (the program saw it among the page's loads).
//
// This script runs in the program's own script world: page scripts can neither see nor call the
// message handler, nor change what this script reads of an element. The page-world helper
// (media-page.js) only tells this script of elements it cannot find by itself (those made by
// script and never put into the document) by an event on the document whose relatedTarget is
// the element; this script reads the element's source itself. Only http and https addresses
// are played, each by the element that names it.
(function () {
    'use strict';

    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.snqplayer;
    if (!handler || typeof MediaSource === 'undefined')
        return;

    // The event the page-world helper sends (its name is known there too).
    const ANNOUNCE = 'snqmediaannounce';
    const MUTE = 'snqmediamute';
    // Types of <video> sources that are radio: audio, stream playlists, HLS and DASH manifests.
    const STREAM_TYPE = /^(audio\/|application\/(vnd\.apple\.mpegurl|x-mpegurl|dash\+xml|pls\+xml|ogg)|video\/(x-ms-asf|ogg))/i;
    const STREAM_EXTENSION = /\.(mp3|aac|m4a|ogg|oga|opus|flac|pls|m3u|m3u8|asx|wax|mpd)$/i;

    // A key for this frame's elements: random, so one frame cannot name another's players.
    const frameKey = (function () {
        const bytes = new Uint8Array(12);
        crypto.getRandomValues(bytes);
        return Array.from(bytes, function (b) { return b.toString(16).padStart(2, '0'); }).join('');
    })();
    let nextId = 1;
    const records = new Map(); // id -> record of a taken element
    const recordOf = new WeakMap(); // element -> record

    // The page at the top of this frame's window, by which the program tells the windows that
    // share this script's handler apart (a pop-up a page opened shares its opener's); a frame
    // of another site cannot read it.
    function topAddress() {
        try {
            return String(window.top.location.href);
        } catch (e) {
            return '';
        }
    }

    function send(message) {
        message.top = topAddress();
        return handler.postMessage(message);
    }

    function isNetworkAddress(address) {
        return /^https?:\/\/[^\s]/i.test(address);
    }

    function isStream(address, type, element) {
        if (!isNetworkAddress(address))
            return false;
        if (element.tagName.toUpperCase() === 'AUDIO')
            return true;
        // A <video> is taken only for radio: an audio type, or a stream or playlist address.
        if (type && STREAM_TYPE.test(type))
            return true;
        const path = address.split(/[?#]/)[0];
        return STREAM_EXTENSION.test(path);
    }

    // The stream an element asks for: its src when it has one (<source> children then do not
    // count), else the first <source> child naming a stream; null when it names none.
    function wantedSource(element) {
        if (element.hasAttribute('src')) {
            const src = element.src;
            return isStream(src, '', element) ? src : null;
        }
        for (const child of Array.from(element.children)) {
            if (child.tagName.toUpperCase() !== 'SOURCE' || !child.hasAttribute('src'))
                continue;
            const src = child.src;
            if (isStream(src, child.getAttribute('type') || '', element))
                return src;
        }
        return null;
    }

    // An element fed by the page's own MediaSource player (hls.js, dash.js...): its src is the
    // blob: address of that MediaSource. The manifest that player fetched is played instead.
    function isFeed(element) {
        return element.hasAttribute('src') && /^blob:/i.test(element.getAttribute('src') || '');
    }

    function fire(element, type) {
        element.dispatchEvent(new Event(type));
    }

    // Shows one status of the player in the element. Each change of state is told once.
    function apply(record, status) {
        if (!status || typeof status !== 'object' || record.released)
            return;
        if (typeof status.serial === 'number') {
            if (status.serial < record.seen)
                return; // an answer overtaken by a later change
            record.seen = status.serial;
        }
        const element = record.element;
        const state = String(status.state || 'stopped');
        if (state !== record.state) {
            record.state = state;
            if (state === 'playing') {
                if (!element.paused) {
                    fire(element, 'canplay');
                    fire(element, 'playing');
                }
            } else if (state === 'connecting' || state === 'buffering' || state === 'reconnecting') {
                if (!element.paused)
                    fire(element, 'waiting');
            } else if (state === 'failed') {
                record.failure = String(status.reason || '');
                element.setAttribute('data-sonquill-error', record.failure);
                fire(element, 'error');
                if (!element.paused)
                    element.pause();
            } else if (state === 'stopped' && !element.paused && !record.starting) {
                // The stream ended, or the player was stopped from outside the page.
                element.pause();
                fire(element, 'ended');
            }
        }
        const title = String(status.title || '');
        const station = String(status.station || '');
        if (title !== record.title || station !== record.station) {
            record.title = title;
            record.station = station;
            const text = [station, title].filter(Boolean).join(' — ');
            if (text)
                element.setAttribute('title', text);
            element.dispatchEvent(new CustomEvent('sonquilltitle', { detail: title }));
        }
    }

    function refused(record, error) {
        const text = String(error && error.message ? error.message : error);
        if (record.released)
            return;
        record.state = 'failed';
        record.element.setAttribute('data-sonquill-error', text);
        fire(record.element, 'error');
        if (!record.element.paused)
            record.element.pause();
    }

    // The program answers a watch at once when the element has not seen the player's last
    // change, else holds it until the next change and then answers with the notice "status
    // changed" (it keeps nothing of this script's engine between messages); the watch is then
    // sent again. So every change arrives and nothing polls.
    function watch(record) {
        if (record.watching || record.released)
            return;
        record.watching = true;
        send({ command: 'media-watch', id: record.id, seen: record.seen }).then(function (status) {
            record.watching = false;
            apply(record, status);
            watch(record);
        }, function (error) {
            record.watching = false;
            if (String(error && error.message ? error.message : error) === 'status changed')
                watch(record);
        });
    }

    function play(record) {
        const element = record.element;
        let message;
        if (record.feed) {
            // The program finds the manifest among what the page loaded.
            message = { command: 'media-play', id: record.id, manifest: true };
        } else {
            const src = wantedSource(element);
            if (!src) {
                release(record, true);
                return;
            }
            record.src = src;
            message = { command: 'media-play', id: record.id, src: src };
        }
        record.state = 'requested'; // the answer's state is told again, whatever it is
        record.starting = true;
        send(message).then(function (status) {
            record.starting = false;
            if (record.feed && !element.muted) {
                // The page's own feed goes on (its player expects it to) without sound.
                record.muting = true;
                element.muted = true;
            }
            apply(record, status);
            watch(record);
        }, function (error) {
            record.starting = false;
            if (record.feed)
                release(record, false); // no manifest: the engine plays it, and the window says so
            else
                refused(record, error);
        });
    }

    function stop(record) {
        send({ command: 'media-stop', id: record.id }).then(function (status) {
            apply(record, status);
        }, function () {});
    }

    function volume(record) {
        const element = record.element;
        if (record.muting) {
            record.muting = false; // the feed's muting, not the page's
            return;
        }
        // A feed is kept muted: the page's own muted state comes from the page-world helper.
        const muted = record.feed ? record.pageMuted : element.muted;
        const level = muted ? 0 : Math.round(Math.min(1, Math.max(0, element.volume)) * 100);
        send({ command: 'media-volume', id: record.id, volume: level }).then(function () {}, function () {});
    }

    // Gives the element back to the engine: it no longer names a stream (a page's own
    // MediaSource player took it, say).
    function release(record, giveBack) {
        if (record.released)
            return;
        record.released = true;
        records.delete(record.id);
        recordOf.delete(record.element);
        send({ command: 'media-release', id: record.id }).then(function () {}, function () {});
        record.element.removeEventListener('play', record.listener, true);
        record.element.removeEventListener('pause', record.listener, true);
        record.element.removeEventListener('volumechange', record.listener, true);
        if (giveBack && record.mediaSource && record.element.srcObject === record.mediaSource)
            record.element.srcObject = null;
    }

    // Takes an element over when it names a stream; true when it is taken. An element taken
    // already follows a change of its source.
    function adopt(element) {
        if (!(element instanceof HTMLMediaElement))
            return false;
        const existing = recordOf.get(element);
        const src = wantedSource(element);
        const feed = !src && isFeed(element);
        if (existing && existing.feed !== feed) {
            release(existing, true); // the page changed how the element plays
            return adopt(element);
        }
        if (existing) {
            if (feed)
                return true;
            if (!src) {
                release(existing, true);
                return false;
            }
            if (src !== existing.src) {
                existing.src = src;
                if (!element.paused)
                    play(existing);
            }
            return true;
        }
        if (!src && !feed)
            return false;
        const record = {
            id: frameKey + ':' + nextId++, element: element, src: src || '', seen: 0,
            state: 'stopped', title: '', station: '', failure: '', watching: false,
            starting: false, released: false, feed: feed, muting: false, pageMuted: false,
            mediaSource: feed ? null : new MediaSource(), listener: null,
        };
        record.listener = function (event) {
            if (!event.isTrusted || event.target !== element)
                return; // the page's own events, and ours, play nothing
            if (event.type === 'play')
                play(record);
            else if (event.type === 'pause')
                stop(record);
            else if (event.type === 'volumechange')
                volume(record);
        };
        records.set(record.id, record);
        recordOf.set(element, record);
        element.addEventListener('play', record.listener, true);
        element.addEventListener('pause', record.listener, true);
        element.addEventListener('volumechange', record.listener, true);
        if (feed) {
            if (!element.paused)
                play(record);
            return true;
        }
        // The element's own pipeline gets nothing to load or play; its paused state, volume,
        // controls and events stay the element's.
        const autoplaying = !element.paused; // began before the element was found
        if (element.autoplay) {
            // The engine starts an autoplay element once it has data, which this one never
            // gets: it is started here once its (empty) source is attached, since a load
            // started before would pause it again. The engine's autoplay rules still apply.
            record.mediaSource.addEventListener('sourceopen', function () {
                if (!record.released && element.paused)
                    element.play().catch(function () {});
            }, { once: true });
        }
        element.srcObject = record.mediaSource;
        if (autoplaying)
            play(record);
        if (element.muted || element.volume < 1)
            volume(record);
        return true;
    }

    // The program's embedding pages show their plug-ins as player panels of their own.
    const isEmbeddingPage = (location.protocol === 'file:' && location.pathname.endsWith('.snq.html')) ||
        location.protocol === 'data:';
    const PLUGIN_TYPE = /^(application\/x-mplayer2|audio\/x-pn-realaudio-plugin|video\/x-ms-|audio\/x-ms-|audio\/(x-)?(scpls|mpegurl|mpeg-url|m3u))/i;

    // The stream a plug-in element (an <embed> or <object> of a station page) names, or null:
    // an http(s) address that is a stream or playlist by its type or its name.
    function pluginStream(element) {
        const tag = element.tagName.toUpperCase();
        let address = element.getAttribute(tag === 'OBJECT' ? 'data' : 'src') ||
            element.getAttribute('qtsrc') || '';
        if (!address && tag === 'OBJECT') {
            for (const p of Array.from(element.children)) {
                const name = (p.getAttribute('name') || '').toLowerCase();
                if (p.tagName.toUpperCase() === 'PARAM' &&
                    (name === 'src' || name === 'url' || name === 'filename'))
                    address = p.getAttribute('value') || '';
            }
        }
        if (!address)
            return null;
        let url;
        try {
            url = new URL(address, document.baseURI).href;
        } catch (e) {
            return null;
        }
        if (!isNetworkAddress(url))
            return null;
        const type = element.getAttribute('type') || '';
        const path = url.split(/[?#]/)[0];
        if (PLUGIN_TYPE.test(type) || /^audio\//i.test(type) || element.hasAttribute('qtsrc') ||
            STREAM_EXTENSION.test(path))
            return url;
        return null;
    }

    // A station page's plug-in player (no plug-ins here: an empty box) becomes an <audio>
    // player with controls, which the program then plays like any other.
    function replacePlugin(element) {
        if (isEmbeddingPage || !element.isConnected ||
            (element.parentElement && element.parentElement.closest('object')))
            return;
        const url = pluginStream(element);
        if (!url)
            return;
        const audio = document.createElement('audio');
        audio.controls = true;
        const start = (element.getAttribute('autostart') || element.getAttribute('autoplay') || '')
            .toLowerCase();
        if (start && start !== 'false' && start !== '0' && start !== 'no')
            audio.autoplay = true;
        const width = parseInt(element.getAttribute('width') || '', 10);
        if (width > 0)
            audio.style.width = Math.max(width, 200) + 'px';
        audio.src = url;
        element.replaceWith(audio);
    }

    function adoptTree(root) {
        if (root instanceof HTMLMediaElement)
            adopt(root);
        if (root instanceof HTMLEmbedElement || root instanceof HTMLObjectElement)
            replacePlugin(root);
        if (root.querySelectorAll) {
            for (const element of Array.from(root.querySelectorAll('audio, video')))
                adopt(element);
            for (const element of Array.from(root.querySelectorAll('embed, object')))
                replacePlugin(element);
        }
    }

    // Elements made by the page's script and never put into the document.
    document.addEventListener(ANNOUNCE, function (event) {
        const element = event.relatedTarget;
        if (element instanceof HTMLMediaElement && adopt(element))
            event.preventDefault(); // tells the helper the element is ours
    }, true);

    // The page muted or unmuted an element fed by its own MediaSource player.
    document.addEventListener(MUTE, function (event) {
        const record = event.relatedTarget instanceof HTMLMediaElement &&
            recordOf.get(event.relatedTarget);
        if (record && record.feed) {
            record.pageMuted = event.detail === 1;
            volume(record);
        }
    }, true);

    // Elements of the document, as the parser or a script puts them there, and changes of
    // their sources.
    new MutationObserver(function (mutations) {
        for (const m of mutations) {
            if (m.type === 'attributes') {
                const target = m.target;
                if (target instanceof HTMLMediaElement)
                    adopt(target);
                else if (target instanceof HTMLEmbedElement || target instanceof HTMLObjectElement)
                    replacePlugin(target);
                else if (target.parentElement instanceof HTMLMediaElement)
                    adopt(target.parentElement);
                continue;
            }
            for (const node of Array.from(m.addedNodes)) {
                if (node.nodeType !== Node.ELEMENT_NODE)
                    continue;
                if (node.tagName.toUpperCase() === 'SOURCE' &&
                    node.parentElement instanceof HTMLMediaElement)
                    adopt(node.parentElement);
                else
                    adoptTree(node);
            }
        }
    }).observe(document, { childList: true, subtree: true, attributes: true,
                           attributeFilter: ['src', 'type', 'data'] });

    // An <object> is seen before the parser has given it its <param>s.
    document.addEventListener('DOMContentLoaded', function () {
        adoptTree(document);
    });

    // The frame is left: its players stop with it.
    window.addEventListener('pagehide', function () {
        for (const record of Array.from(records.values()))
            release(record, false);
    });
})();
