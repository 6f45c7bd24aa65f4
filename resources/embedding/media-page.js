// SPDX-License-Identifier: GPL-3.0-or-later
// The page-world half of the media element takeover (see media-takeover.js, which runs in the
// program's own script world and does the playing). Run in every frame before the page's own
// scripts, it does two things the other world cannot:
//  - it tells that world of elements made by script (new Audio(url), createElement) when they
//    are played or loaded, by an event on the document whose relatedTarget is the element: the
//    other world finds elements of the document by itself, but never one outside it;
//  - for an element the program plays, it answers what the element's own (silent) pipeline
//    cannot: play() resolves when the program's player plays, and fails when it fails; the
//    current source is the stream, srcObject stays the page's (none); currentTime counts the
//    seconds played, duration is that of a live stream, readyState says whether it plays.
// It holds nothing the page could use: whatever it asks, the page could ask by itself.
(function () {
    'use strict';

    const ANNOUNCE = 'snqmediaannounce';
    const MUTE = 'snqmediamute';
    const proto = HTMLMediaElement.prototype;
    const own = function (name) { return Object.getOwnPropertyDescriptor(proto, name); };
    const originalPlay = proto.play;
    const originalLoad = proto.load;
    const srcObject = own('srcObject');
    const currentSrc = own('currentSrc');
    const currentTime = own('currentTime');
    const duration = own('duration');
    const readyState = own('readyState');
    const paused = own('paused');
    const muted = own('muted');
    const dispatch = EventTarget.prototype.dispatchEvent;
    const listen = EventTarget.prototype.addEventListener;
    const unlisten = EventTarget.prototype.removeEventListener;
    const getAttribute = Element.prototype.getAttribute;
    const hasAttribute = Element.prototype.hasAttribute;
    const MouseEventType = MouseEvent;
    const now = performance.now.bind(performance);

    // Whether the program plays this element's stream (asked each time: the element's source
    // may have changed).
    function taken(element) {
        try {
            return !dispatch.call(document, new MouseEventType(ANNOUNCE, {
                relatedTarget: element, cancelable: true }));
        } catch (e) {
            return false;
        }
    }

    // Play time of each taken element: seconds before the current run, and when it began.
    const clocks = new WeakMap();
    function clockOf(element) {
        let c = clocks.get(element);
        if (!c) {
            c = { before: 0, since: null };
            clocks.set(element, c);
        }
        return c;
    }
    function started(event) {
        if (!(event.target instanceof HTMLMediaElement))
            return;
        const c = clockOf(event.target);
        if (c.since === null)
            c.since = now();
    }
    function halted(event) {
        if (!(event.target instanceof HTMLMediaElement))
            return;
        const c = clockOf(event.target);
        if (c.since !== null) {
            c.before += (now() - c.since) / 1000;
            c.since = null;
        }
    }
    listen.call(document, 'playing', started, true);
    listen.call(document, 'pause', halted, true);
    listen.call(document, 'error', halted, true);
    const watched = new WeakSet(); // elements outside the document, listened to one by one

    function watchClock(element) {
        if (watched.has(element))
            return;
        watched.add(element);
        listen.call(element, 'playing', function (e) { if (!e.target.isConnected) started(e); });
        listen.call(element, 'pause', function (e) { if (!e.target.isConnected) halted(e); });
        listen.call(element, 'error', function (e) { if (!e.target.isConnected) halted(e); });
    }

    Object.defineProperty(proto, 'play', {
        configurable: true, enumerable: true, writable: true,
        value: function play() {
            const element = this;
            if (!(element instanceof HTMLMediaElement) || !taken(element))
                return originalPlay.apply(element, arguments);
            watchClock(element);
            const engine = originalPlay.apply(element, arguments);
            engine.catch(function () {}); // the silent pipeline never gets to play
            return new Promise(function (resolve, reject) {
                function done(event) {
                    unlisten.call(element, 'playing', done);
                    unlisten.call(element, 'error', done);
                    unlisten.call(element, 'pause', done);
                    if (event.type === 'playing')
                        resolve();
                    else if (event.type === 'error')
                        reject(new DOMException('The stream cannot be played', 'NotSupportedError'));
                    else
                        reject(new DOMException('The play() request was interrupted by a call to pause()', 'AbortError'));
                }
                listen.call(element, 'playing', done);
                listen.call(element, 'error', done);
                listen.call(element, 'pause', done);
            });
        },
    });

    Object.defineProperty(proto, 'load', {
        configurable: true, enumerable: true, writable: true,
        value: function load() {
            if (this instanceof HTMLMediaElement)
                taken(this);
            return originalLoad.apply(this, arguments);
        },
    });

    // An element fed by the page's own MediaSource player: the program plays its manifest and
    // mutes the feed, which otherwise goes on as the page's player expects (its clock, its
    // buffers), so only its muted state is answered here.
    function isFeed(element) {
        return /^blob:/i.test(getAttribute.call(element, 'src') || '');
    }

    // Answers of the silent element, for elements the program plays from their own source.
    function getter(name, descriptor, answer) {
        Object.defineProperty(proto, name, {
            configurable: true, enumerable: true,
            get: function () {
                if (this instanceof HTMLMediaElement && !isFeed(this) && taken(this))
                    return answer(this);
                return descriptor.get.call(this);
            },
            set: descriptor.set,
        });
    }

    // The muted state the page set on a fed element (the real one is the program's).
    const pageMuted = new WeakMap();
    Object.defineProperty(proto, 'muted', {
        configurable: true, enumerable: true,
        get: function () {
            if (this instanceof HTMLMediaElement && isFeed(this) && taken(this))
                return pageMuted.has(this) ? pageMuted.get(this) : hasAttribute.call(this, 'muted');
            return muted.get.call(this);
        },
        set: function (value) {
            if (this instanceof HTMLMediaElement && isFeed(this) && taken(this)) {
                const changed = pageMuted.get(this) !== Boolean(value);
                pageMuted.set(this, Boolean(value));
                if (changed) {
                    // The program's player follows (the other world hears of it as of an
                    // element: the page could say as much by itself, and only of its own).
                    dispatch.call(document, new MouseEventType(MUTE, {
                        relatedTarget: this, detail: value ? 1 : 0 }));
                    dispatch.call(this, new Event('volumechange'));
                }
                return;
            }
            muted.set.call(this, value);
        },
    });

    getter('srcObject', srcObject, function () { return null; });
    getter('currentSrc', currentSrc, function (element) {
        if (hasAttribute.call(element, 'src'))
            return element.src;
        for (const child of Array.from(element.children))
            if (child instanceof HTMLSourceElement && hasAttribute.call(child, 'src'))
                return child.src;
        return '';
    });
    getter('currentTime', currentTime, function (element) {
        const c = clockOf(element);
        return c.before + (c.since === null ? 0 : (now() - c.since) / 1000);
    });
    getter('duration', duration, function () { return Infinity; });
    getter('readyState', readyState, function (element) {
        const c = clockOf(element);
        return c.since !== null && !paused.get.call(element) ? 4 : 0;
    });
})();
