// SPDX-License-Identifier: GPL-3.0-or-later
// Player panels for the program's embedding pages. Every embed/object of the three player types
// (Windows Media "application/x-mplayer2", RealPlayer "audio/x-pn-realaudio-plugin", QuickTime
// with a "qtsrc") is replaced by a small panel: play/stop, volume, status and stream title. The
// panels drive the program's own stream player through the "snqplayer" message handler, so the
// sound goes through the program's audio output and can be recorded. A stream gets one panel
// however many players of the page name it (RealPlayer's image window and controls share one
// "console"). The player starts with the page.
//
// This script runs in the program's own script world: the page's scripts can neither see nor
// call the message handler. It acts only in embedding pages (a local "*.snq.html" page, or the
// data: page an embedding puts into a sub-frame); the program plays only the addresses it
// embedded itself, whatever a page asks.
(function () {
    'use strict';

    const here = window.location;
    const isEmbeddingPage = (here.protocol === 'file:' && here.pathname.endsWith('.snq.html')) ||
        here.protocol === 'data:';
    if (!isEmbeddingPage)
        return;
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.snqplayer;
    if (!handler)
        return;

    const KIND_WINDOWS_MEDIA = 0, KIND_REAL_MEDIA = 1, KIND_QUICKTIME = 2;
    const STATUS_TEXT = {
        stopped: 'Stopped', connecting: 'Connecting…', buffering: 'Buffering…',
        reconnecting: 'Reconnecting…',
        playing: 'Playing', failed: 'Failed',
    };

    // The page's key for the program: the address of a page of its own, or the token in the
    // fragment of a frame's data: address.
    const pageKey = here.protocol === 'data:' ? here.hash.slice(1) : here.href.split('#')[0];

    function send(command, src, extra) {
        return handler.postMessage(
            Object.assign({ command: command, src: src, page: pageKey }, extra || {}));
    }

    function lowerAttr(el, name) {
        return (el.getAttribute(name) || '').toLowerCase();
    }

    // What one EMBED or OBJECT element plays by itself, or null when it is not one of the three
    // players: its type (or a QuickTime "qtsrc"), and its address from src, data, qtsrc or an
    // OBJECT's src/url/filename parameter.
    function ownPlayerOf(el) {
        const tag = el.tagName.toUpperCase();
        let param = '';
        if (tag === 'OBJECT') {
            for (const p of Array.from(el.children)) {
                const name = lowerAttr(p, 'name');
                if (p.tagName.toUpperCase() === 'PARAM' &&
                    (name === 'src' || name === 'url' || name === 'filename' || name === 'qtsrc'))
                    param = p.getAttribute('value') || '';
            }
        }
        const src = el.getAttribute('src') || el.getAttribute('data') || param;
        const type = lowerAttr(el, 'type');
        if (type === 'application/x-mplayer2')
            return { kind: KIND_WINDOWS_MEDIA, src: src, controls: 'all' };
        if (type === 'audio/x-pn-realaudio-plugin')
            return { kind: KIND_REAL_MEDIA, src: src, controls: lowerAttr(el, 'controls') || 'all' };
        if (el.hasAttribute('qtsrc'))
            return { kind: KIND_QUICKTIME, src: el.getAttribute('qtsrc') || '', controls: 'all' };
        return null;
    }

    // What an element plays, or null. An OBJECT with players inside it (the usual fallback
    // markup: an EMBED, or another OBJECT, for browsers that do not know the outer one) is one
    // player: the first inner one that has an address, else the OBJECT's own.
    function playerOf(el) {
        if (el.tagName.toUpperCase() === 'OBJECT') {
            for (const inner of Array.from(el.querySelectorAll('embed, object'))) {
                const p = ownPlayerOf(inner);
                if (p && p.src)
                    return p;
            }
        }
        return ownPlayerOf(el);
    }

    const panelsBySrc = new Map(); // src -> [panel parts]

    function makePanel(player) {
        const panel = document.createElement('div');
        panel.className = 'snq-player';
        panel.setAttribute('data-snq-src', player.src);
        panel.setAttribute('data-snq-kind', String(player.kind));
        panel.setAttribute('data-snq-state', 'stopped');
        panel.style.cssText = 'display:inline-block;box-sizing:border-box;min-width:220px;' +
            'margin:4px;padding:8px 10px;border:1px solid #8a8f98;border-radius:6px;' +
            'background:#f4f5f7;color:#1d1f23;font:13px sans-serif;vertical-align:top;';

        const row = document.createElement('div');
        row.style.cssText = 'display:flex;align-items:center;gap:8px;';
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'snq-play';
        button.textContent = 'Play';
        button.style.cssText = 'min-width:56px;';
        const volume = document.createElement('input');
        volume.type = 'range';
        volume.min = '0';
        volume.max = '100';
        volume.value = '100';
        volume.className = 'snq-volume';
        volume.title = 'Volume';
        volume.style.cssText = 'flex:1;min-width:60px;';
        const status = document.createElement('span');
        status.className = 'snq-status';
        status.textContent = STATUS_TEXT.stopped;
        status.style.cssText = 'min-width:80px;font-weight:bold;';
        row.append(button, volume, status);

        const title = document.createElement('div');
        title.className = 'snq-title';
        title.style.cssText = 'margin-top:6px;white-space:nowrap;overflow:hidden;' +
            'text-overflow:ellipsis;max-width:420px;color:#44484f;';
        panel.append(row, title);

        const parts = { panel: panel, button: button, volume: volume, status: status, title: title,
                        state: 'stopped', shown: '' };
        button.addEventListener('click', function () {
            const active = parts.state === 'playing' || parts.state === 'connecting' ||
                parts.state === 'buffering' || parts.state === 'reconnecting';
            send(active ? 'stop' : 'play', player.src, active ? {} : { kind: player.kind })
                .then(update.bind(null, player.src), refused.bind(null, player.src));
        });
        volume.addEventListener('input', function () {
            send('volume', player.src, { volume: Math.round(Number(volume.value)) })
                .then(update.bind(null, player.src), refused.bind(null, player.src));
        });
        return parts;
    }

    // The last change of each stream's status the panels show (the program numbers them).
    const seenBySrc = new Map();

    // Shows a status; a panel is written only when what it shows changes, since every write
    // costs the page a layout and a repaint.
    function update(src, status) {
        if (!status || typeof status !== 'object')
            return;
        if (typeof status.serial === 'number') {
            if (status.serial < (seenBySrc.get(src) || 0))
                return; // an answer overtaken by a later change
            seenBySrc.set(src, status.serial);
        }
        const key = JSON.stringify([status.state, status.station, status.title, status.reason,
                                    status.volume]);
        for (const parts of panelsBySrc.get(src) || []) {
            if (parts.shown === key)
                continue;
            parts.shown = key;
            parts.state = String(status.state || 'stopped');
            parts.panel.setAttribute('data-snq-state', parts.state);
            parts.status.textContent = STATUS_TEXT[parts.state] || parts.state;
            const active = parts.state === 'playing' || parts.state === 'connecting' ||
                parts.state === 'buffering' || parts.state === 'reconnecting';
            parts.button.textContent = active ? 'Stop' : 'Play';
            const text = [status.station, status.title].filter(Boolean).join(' — ');
            parts.title.textContent = text || (parts.state === 'failed' ? (status.reason || '') : src);
            if (typeof status.volume === 'number' && document.activeElement !== parts.volume)
                parts.volume.value = String(status.volume);
        }
    }

    function refused(src, error) {
        for (const parts of panelsBySrc.get(src) || []) {
            parts.shown = '';
            parts.state = 'refused';
            parts.panel.setAttribute('data-snq-state', 'refused');
            parts.status.textContent = 'Unavailable';
            parts.title.textContent = String(error && error.message ? error.message : error);
        }
    }

    const players = [];
    for (const el of Array.from(document.querySelectorAll('embed, object'))) {
        // An element inside an OBJECT is part of that OBJECT's player (replaced with it).
        if (!el.isConnected || (el.parentElement && el.parentElement.closest('object')))
            continue;
        const player = playerOf(el);
        if (!player || !player.src)
            continue;
        // One stream, one panel: a second player of the same stream (RealPlayer's image window
        // beside its controls) would only show the same panel twice.
        if (panelsBySrc.has(player.src)) {
            el.remove();
            continue;
        }
        const parts = makePanel(player);
        el.replaceWith(parts.panel); // the element itself has no player here: it is not loaded
        panelsBySrc.set(player.src, [parts]);
        players.push(player);
    }

    // The player starts with the page; each address once, however many panels show it.
    for (const player of players) {
        send('play', player.src, { kind: player.kind })
            .then(update.bind(null, player.src), refused.bind(null, player.src));
    }

    // The program answers a watch with the status at once when the panels have not seen the last
    // change of the stream, else it holds the watch and, at the next change, answers it with the
    // notice "status changed" (no status: the program keeps nothing of the page's script engine
    // between messages), and the panels ask again. So the panels hear of every change and nothing
    // polls. The watch ends with the page.
    function watch(src) {
        send('watch', src, { seen: seenBySrc.get(src) || 0 })
            .then(function (status) {
                update(src, status);
                watch(src);
            }, function (error) {
                if (String(error && error.message ? error.message : error) === 'status changed')
                    watch(src);
                else
                    refused(src, error);
            });
    }
    for (const player of players)
        watch(player.src);
})();
