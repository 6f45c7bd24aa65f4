// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/StreamPlayer.h"

#include "platform/core/Defaults.h"
#include "platform/player/DeviceProcSlots.h"
#include "platform/player/SampleRing.h"
#include "platform/player/StreamTitle.h"
#include "platform/player/TitleListeners.h"

#include "platform/core/GLibPtr.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/audio/AudioDevice.h"
#include "platform/ffmpeg/FFmpegPtr.h"

#include <glib.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <vector>

namespace snq {
namespace {

using Clock = std::chrono::steady_clock;

// Network protocols only: no local files, no protocol that reads from other addresses it is
// given in its own address (concat, subfile) or from descriptors (pipe, fd).
constexpr const char* kProtocolWhitelist =
    "http,https,tcp,tls,crypto,hls,mmsh,mmst,rtsp,rtmp,rtmpt,rtp,udp,httpproxy";

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// A title waiting to be played: the player's thread hands it to the IOProc (state 1), which
// notes when the device plays its first frame and hands it back (state 2). The plain fields
// travel with the state's release and acquire.
struct TitleMark {
    std::atomic<int> state{0}; // 0 free, 1 waiting to be played, 2 played
    std::uint64_t position = 0;
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::string title; // the player's thread only
};
constexpr std::size_t kTitleMarks = 16;

} // namespace

// StreamTitle='...'; of an ICY metadata block. The title may itself hold quotes, so it ends
// at the first "';" (or at the last quote).
std::optional<std::string> StreamPlayer::icyStreamTitle(std::string_view packet) {
    constexpr std::string_view kKey = "StreamTitle='";
    std::size_t at = packet.find(kKey);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t begin = at + kKey.size();
    std::size_t end = packet.find("';", begin);
    if (end == std::string_view::npos)
        end = packet.rfind('\'');
    if (end == std::string_view::npos || end < begin)
        end = packet.size();
    return std::string(packet.substr(begin, end - begin));
}

struct StreamPlayer::Engine {
    explicit Engine(Options o) : options(std::move(o)) {}

    const Options options;
    std::weak_ptr<Engine> self;
    const RenderTarget renderTarget{&Engine::renderTrampoline, this};

    // Main thread only.
    std::thread thread;
    std::map<ObserverId, Observer> observers;
    ObserverId nextObserverId = 1;

    // Written by the player's thread (and by play() before it starts it), read anywhere.
    mutable std::mutex statusMutex;
    Status status;

    // Set by stop() on the main thread, read by the player's thread and FFmpeg's and curl's
    // interrupt checks; `wake` interrupts the player's timed waits.
    std::atomic<bool> stopRequested{false};
    std::mutex waitMutex;
    std::condition_variable wake;

    // Volume: written by any thread, read by the IOProc.
    std::atomic<int> volume{100};
    std::atomic<float> targetGain{1.0f};

    // Real-time side. The ring is set up before the IOProc is registered; `gate` is opened by
    // the player's thread once enough is buffered and closed by the IOProc when it runs dry
    // (`starved` tells the player's thread so).
    SampleRing ring;
    std::atomic<bool> gate{false};
    std::atomic<bool> starved{false};
    AudioStreamBasicDescription deviceFormat{}; // fixed while the IOProc is registered
    std::vector<float> scratch;                 // IOProc only (integer devices)
    float currentGain = 1.0f;                   // IOProc only

    // The player's thread only.
    AudioDeviceID device = kAudioDeviceUnknown;
    int procSlot = -1;
    bool procAdded = false;
    bool deviceStarted = false;
    std::size_t prebufferSamples = 0;
    std::string failure;
    std::string lastIcyPacket;
    std::string address; // as given to play()
    // Frames of decoded output queued for the device since the device was prepared.
    std::uint64_t pushedFrames = 0;
    // An ICY title whose first byte the demuxer has not reached yet, and that byte.
    std::optional<std::pair<std::int64_t, std::string>> titleAhead;
    std::int64_t icyReadPosition = -1; // the connection's read position at the last look

    // Titles on their way to the device (see TitleMark); `marksWaiting` counts those in state
    // 1 so the IOProc looks only when there are any. `playedFrames`: the IOProc only.
    std::array<TitleMark, kTitleMarks> marks;
    std::atomic<int> marksWaiting{0};
    std::uint64_t playedFrames = 0;

    // --- status and observers -------------------------------------------------------------

    // Posts `snapshot` (taken under statusMutex together with the change, so each observer call
    // shows the status as it was right after its own change) to the observers.
    void notify(Change change, Status snapshot) {
        std::weak_ptr<Engine> weak = self;
        postToMainThread([weak, change, snapshot = std::move(snapshot)] {
            if (auto engine = weak.lock())
                engine->deliver(change, snapshot);
        });
    }

    void notifyCurrent(Change change) {
        Status snapshot;
        {
            std::lock_guard lock(statusMutex);
            snapshot = status;
        }
        notify(change, std::move(snapshot));
    }

    void deliver(Change change, const Status& snapshot) {
        // An observer may remove itself or others while being told.
        std::vector<ObserverId> ids;
        for (const auto& [id, fn] : observers)
            ids.push_back(id);
        for (ObserverId id : ids) {
            auto it = observers.find(id);
            if (it != observers.end()) {
                Observer fn = it->second;
                fn(change, snapshot);
            }
        }
    }

    void setState(State state, const std::string& reason = {}) {
        Status snapshot;
        {
            std::lock_guard lock(statusMutex);
            if (status.state == state && status.failureReason == reason)
                return;
            status.state = state;
            status.failureReason = reason;
            snapshot = status;
        }
        notify(Change::State, std::move(snapshot));
    }

    void setText(std::string Status::*field, Change change, std::string value) {
        value = StreamTitle::toUtf8(std::move(value));
        Status snapshot;
        {
            std::lock_guard lock(statusMutex);
            if (status.*field == value)
                return;
            status.*field = std::move(value);
            snapshot = status;
        }
        notify(change, std::move(snapshot));
    }

    State currentState() const {
        std::lock_guard lock(statusMutex);
        return status.state;
    }

    // --- waiting ----------------------------------------------------------------------------

    // Sleeps for `d` unless stop is asked for first; false when it was.
    bool waitFor(std::chrono::nanoseconds d) {
        std::unique_lock lock(waitMutex);
        return !wake.wait_for(lock, d, [this] { return stopRequested.load(); });
    }

    static int interrupted(void* opaque) {
        return static_cast<Engine*>(opaque)->stopRequested.load(std::memory_order_relaxed) ? 1 : 0;
    }

    // --- real time ----------------------------------------------------------------------------

    static void renderTrampoline(void* engine, AudioBufferList* output,
                                 const AudioTimeStamp* outputTime) noexcept {
        static_cast<Engine*>(engine)->render(output, outputTime);
    }

    // Marks the titles whose first frame is among the `frames` frames just taken from the ring,
    // played from frame `offset` of the device buffer at `outputTime`.
    void notePlayedTitles(std::size_t offset, std::size_t frames,
                          const AudioTimeStamp* outputTime) noexcept {
        for (TitleMark& mark : marks) {
            if (mark.state.load(std::memory_order_acquire) != 1 ||
                mark.position >= playedFrames + frames)
                continue;
            const std::uint64_t into =
                mark.position > playedFrames ? mark.position - playedFrames : 0;
            mark.sampleTime = outputTime != nullptr
                                  ? outputTime->mSampleTime + double(offset) + double(into)
                                  : 0.0;
            mark.hostTime = outputTime != nullptr ? outputTime->mHostTime : 0;
            mark.state.store(2, std::memory_order_release);
            marksWaiting.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    // The IOProc's work: no lock, no allocation, no system call.
    void render(AudioBufferList* output, const AudioTimeStamp* outputTime) noexcept {
        if (output == nullptr || output->mNumberBuffers == 0)
            return;
        AudioBuffer& buffer = output->mBuffers[0];
        const std::uint32_t channels = deviceFormat.mChannelsPerFrame;
        const bool isFloat = (deviceFormat.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
        const std::uint32_t bytesPerSample = isFloat ? 4 : 2;
        if (buffer.mData == nullptr || channels == 0)
            return;
        const std::size_t frames = buffer.mDataByteSize / (bytesPerSample * channels);
        const float target = targetGain.load(std::memory_order_relaxed);
        const float step = frames > 0 ? (target - currentGain) / static_cast<float>(frames) : 0.0f;
        bool open = gate.load(std::memory_order_acquire);

        std::size_t done = 0; // frames
        while (done < frames) {
            float* dst;
            std::size_t chunk;
            if (isFloat) {
                dst = static_cast<float*>(buffer.mData) + done * channels;
                chunk = frames - done;
            } else {
                dst = scratch.data();
                chunk = std::min(frames - done, scratch.size() / channels);
                if (chunk == 0)
                    break;
            }
            const std::size_t want = chunk * channels;
            std::size_t got = open ? ring.read(dst, want, channels) : 0;
            if (got > 0) {
                if (marksWaiting.load(std::memory_order_relaxed) > 0)
                    notePlayedTitles(done, got / channels, outputTime);
                playedFrames += got / channels;
            }
            for (std::size_t i = 0; i < got; i += channels) {
                currentGain += step;
                for (std::uint32_t c = 0; c < channels; ++c)
                    dst[i + c] *= currentGain;
            }
            std::fill(dst + got, dst + want, 0.0f);
            if (got < want && open) {
                open = false;
                gate.store(false, std::memory_order_release);
                starved.store(true, std::memory_order_release);
            }
            if (!isFloat) {
                auto* out = static_cast<std::int16_t*>(buffer.mData) + done * channels;
                for (std::size_t i = 0; i < want; ++i)
                    out[i] = static_cast<std::int16_t>(
                        std::lrintf(std::clamp(dst[i], -1.0f, 1.0f) * 32767.0f));
            }
            done += chunk;
        }
        currentGain = target;
    }

    // --- the device -----------------------------------------------------------------------------

    bool prepareDevice() {
        OSStatus s = AudioHardwareGetDefaultOutputDevice(&device);
        if (s != kAudioHardwareNoError || device == kAudioDeviceUnknown) {
            failure = "no audio output device";
            return false;
        }
        AudioStreamBasicDescription f{};
        std::uint32_t size = sizeof f;
        s = AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyStreamFormat, &size, &f);
        const bool isFloat32 =
            (f.mFormatFlags & kAudioFormatFlagIsFloat) && f.mBitsPerChannel == 32;
        const bool isInt16 =
            (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) && f.mBitsPerChannel == 16;
        if (s != kAudioHardwareNoError || f.mFormatID != kAudioFormatLinearPCM ||
            f.mSampleRate < 8000 || f.mChannelsPerFrame == 0 || f.mChannelsPerFrame > 8 ||
            (f.mFormatFlags & (kAudioFormatFlagIsNonInterleaved | kAudioFormatFlagIsBigEndian)) ||
            !(isFloat32 || isInt16)) {
            failure = "the audio device's format is not supported";
            return false;
        }
        deviceFormat = f;
        std::uint32_t frames = 512;
        size = sizeof frames;
        AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyBufferFrameSize, &size, &frames);

        const double samplesPerMs = f.mSampleRate * f.mChannelsPerFrame / 1000.0;
        prebufferSamples = static_cast<std::size_t>(options.prebuffer.count() * samplesPerMs);
        // Room for the prebuffer and a second on top, whatever the options say.
        const auto capacity = static_cast<std::size_t>(
            std::max<double>(options.bufferLength.count(), options.prebuffer.count() + 1000.0) *
            samplesPerMs);
        ring.reset(capacity);
        scratch.assign(static_cast<std::size_t>(std::max<std::uint32_t>(frames, 1024)) *
                           f.mChannelsPerFrame,
                       0.0f);
        gate.store(false);
        starved.store(false);
        currentGain = targetGain.load();
        pushedFrames = 0;
        playedFrames = 0;
        for (TitleMark& mark : marks)
            mark.state.store(0, std::memory_order_relaxed);
        marksWaiting.store(0);
        titleAhead.reset();
        return true;
    }

    // Registers the IOProc on first use and starts it; it stays registered until the player
    // ends, and is stopped while a dropped stream is being reconnected.
    bool startDevice() {
        if (deviceStarted)
            return true;
        if (!procAdded) {
            procSlot = acquireProcSlot();
            if (procSlot < 0) {
                failure = "too many players are playing";
                return false;
            }
            OSStatus s = AudioDeviceAddIOProc(device, procOfSlot(procSlot),
                                              const_cast<RenderTarget*>(&renderTarget));
            if (s != kAudioHardwareNoError) {
                releaseProcSlot(procSlot);
                procSlot = -1;
                failure = "the audio device refused the player (" + std::to_string(s) + ")";
                return false;
            }
            procAdded = true;
        }
        OSStatus s = AudioDeviceStart(device, procOfSlot(procSlot));
        if (s != kAudioHardwareNoError) {
            failure = "the audio device did not start (" + std::to_string(s) + ")";
            return false;
        }
        deviceStarted = true;
        return true;
    }

    void shutDownDevice() {
        if (deviceStarted)
            AudioDeviceStop(device, procOfSlot(procSlot));
        if (procAdded)
            AudioDeviceRemoveIOProc(device, procOfSlot(procSlot));
        deviceStarted = false;
        procAdded = false;
        releaseProcSlot(procSlot);
        procSlot = -1;
        gate.store(false);
    }

    // After a drop: what is buffered is played out, then the device stops until the stream is
    // back (maybeStartPlaying starts it again). False when the device failed.
    bool playOutAndPauseDevice() {
        if (!maybeStartPlaying(true))
            return false;
        while (!stopRequested && gate.load() && ring.readable() > 0)
            waitFor(std::chrono::milliseconds(20));
        if (deviceStarted)
            AudioDeviceStop(device, procOfSlot(procSlot));
        deviceStarted = false;
        gate.store(false);
        return true;
    }

    std::chrono::milliseconds reconnectWindow() const {
        const double noAudio = Defaults::shared().doubleForKey("StopRecordingNoAudioSeconds");
        const auto needed =
            std::chrono::milliseconds(std::llround(std::max(noAudio, 0.0) * 1000.0)) +
            std::chrono::seconds(5);
        return std::max(options.reconnectWindow, needed);
    }

    // Opens the gate once enough is buffered (starting the device the first time). False when
    // the device failed.
    bool maybeStartPlaying(bool force = false) {
        if (gate.load(std::memory_order_acquire))
            return true;
        const std::size_t buffered = ring.readable();
        if (buffered == 0 || (!force && buffered < prebufferSamples))
            return true;
        if (!startDevice())
            return false;
        starved.store(false);
        gate.store(true, std::memory_order_release);
        setState(State::Playing);
        return true;
    }

    // --- one connection ------------------------------------------------------------------------

    struct Stream {
        ffmpeg::IOPtr io; // http(s) only; outlives `input`
        ffmpeg::InputPtr input;
        ffmpeg::CodecPtr codec;
        ffmpeg::ResamplerPtr resampler;
        int streamIndex = -1;
        bool finite = false;
        // The resampler's input, to notice a change (a chained Ogg stream may switch).
        int inRate = 0;
        int inFormat = -1;
        AVChannelLayout inLayout{};
        Stream() = default;
        ~Stream() { av_channel_layout_uninit(&inLayout); }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
    };

    ffmpeg::Dictionary networkOptions() const {
        ffmpeg::Dictionary opts;
        opts.set("protocol_whitelist", kProtocolWhitelist);
        opts.set("icy", "1");
        opts.set("user_agent", options.userAgent);
        opts.set("rw_timeout", std::to_string(options.networkTimeout.count() * 1000));
        return opts;
    }

    // The demuxer an http stream's declared type names, so a live stream need not be probed
    // (probing waits for data a live stream only sends in real time).
    static const AVInputFormat* formatForMimeType(std::string mime) {
        mime = mime.substr(0, mime.find(';'));
        std::transform(mime.begin(), mime.end(), mime.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        static const std::pair<const char*, const char*> kTypes[] = {
            {"audio/mpeg", "mp3"},      {"audio/mp3", "mp3"},    {"audio/x-mpeg", "mp3"},
            {"audio/aac", "aac"},       {"audio/aacp", "aac"},   {"audio/x-aac", "aac"},
            {"application/ogg", "ogg"}, {"audio/ogg", "ogg"},    {"audio/x-ogg", "ogg"},
            {"audio/flac", "flac"},     {"audio/x-flac", "flac"}};
        for (const auto& [type, format] : kTypes) {
            if (mime == type)
                return av_find_input_format(format);
        }
        return nullptr;
    }

    bool open(const std::string& address, Stream& s, std::string& error) {
        AVFormatContext* raw = avformat_alloc_context();
        if (raw == nullptr) {
            error = "out of memory";
            return false;
        }
        raw->interrupt_callback.callback = &Engine::interrupted;
        raw->interrupt_callback.opaque = this;

        const AVInputFormat* format = nullptr;
        if (startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://")) {
            ffmpeg::Dictionary ioOptions = networkOptions();
            AVIOContext* io = nullptr;
            int r = avio_open2(&io, address.c_str(), AVIO_FLAG_READ, &raw->interrupt_callback,
                               ioOptions.get());
            if (r < 0) {
                avformat_free_context(raw);
                error = ffmpeg::errorText(r);
                return false;
            }
            s.io.reset(io);
            std::uint8_t* mime = nullptr;
            if (av_opt_get(io, "mime_type", AV_OPT_SEARCH_CHILDREN, &mime) >= 0 &&
                mime != nullptr) {
                format = formatForMimeType(reinterpret_cast<char*>(mime));
                av_free(mime);
            }
            raw->pb = io;
            raw->flags |= AVFMT_FLAG_CUSTOM_IO;
        }

        ffmpeg::Dictionary opts = networkOptions();
        opts.set("analyzeduration", "2000000");
        // A live stream comes at its own pace: probing for the format must not wait for more
        // than a station's usual burst on connect (the default reads up to a megabyte, which a
        // stream that begins with a broken frame can make it do).
        opts.set("formatprobesize", "65536");
        // The demuxer keeps a seek index that grows with every second played, up to a megabyte
        // by default; a stream is never sought, so keep it small and the player's memory flat.
        opts.set("indexmem", "16384");
        int r = avformat_open_input(&raw, address.c_str(), format, opts.get());
        if (r < 0) {
            error = ffmpeg::errorText(r); // avformat_open_input freed the context
            return false;
        }
        s.input.reset(raw);
        AVFormatContext* ic = raw;
        r = avformat_find_stream_info(ic, nullptr);
        if (r < 0) {
            error = ffmpeg::errorText(r);
            return false;
        }
        const AVCodec* decoder = nullptr;
        s.streamIndex = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (s.streamIndex < 0 || decoder == nullptr) {
            error = "no audio in the stream";
            return false;
        }
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            if (static_cast<int>(i) != s.streamIndex)
                ic->streams[i]->discard = AVDISCARD_ALL;
        }
        s.codec.reset(avcodec_alloc_context3(decoder));
        if (!s.codec ||
            avcodec_parameters_to_context(s.codec.get(), ic->streams[s.streamIndex]->codecpar) <
                0 ||
            avcodec_open2(s.codec.get(), decoder, nullptr) < 0) {
            error = "cannot decode the stream";
            return false;
        }
        // A clip (a file of known length) ends; a live stream that ends was dropped. Over http
        // a clean end of file only comes with a known length: a live stream that stops short
        // reads as an error.
        s.finite = ic->pb != nullptr &&
                   (avio_size(ic->pb) > 0 || (ic->duration != AV_NOPTS_VALUE && ic->duration > 0 &&
                                              (ic->pb->seekable & AVIO_SEEKABLE_NORMAL)));
        return true;
    }

    // `initial`: just opened, the stream's own tags count even though they did not change.
    // `packetPosition`: the byte position of the packet just read and not yet decoded, -1 for
    // none; a title found now begins with that packet, or (ICY) with a later one.
    void readMetadata(Stream& s, bool initial = false, std::int64_t packetPosition = -1) {
        AVFormatContext* ic = s.input.get();
        if (const AVDictionaryEntry* e = av_dict_get(ic->metadata, "icy-name", nullptr, 0);
            e != nullptr && e->value[0] != '\0')
            setText(&Status::stationName, Change::StationName, e->value);

        if (titleAhead && packetPosition >= titleAhead->first) {
            markTitle(std::move(titleAhead->second));
            titleAhead.reset();
        }
        std::uint8_t* packet = nullptr;
        if (ic->pb != nullptr &&
            av_opt_get(ic->pb, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &packet) >= 0 &&
            packet != nullptr) {
            std::string text(reinterpret_cast<char*>(packet));
            av_free(packet);
            if (!text.empty() && text != lastIcyPacket) {
                lastIcyPacket = text;
                if (auto title = icyStreamTitle(text)) {
                    setText(&Status::streamTitle, Change::StreamTitle, *title);
                    // The block came at the start of a read of the connection, which began
                    // where the connection stood at the previous look: the audio before that
                    // byte still belongs to the old title.
                    if (titleAhead)
                        markTitle(std::move(titleAhead->second));
                    titleAhead.reset();
                    if (packetPosition < 0 || icyReadPosition < 0 ||
                        packetPosition >= icyReadPosition)
                        markTitle(*title);
                    else
                        titleAhead.emplace(icyReadPosition, *title);
                }
            }
        }
        if (ic->pb != nullptr)
            icyReadPosition = ic->pb->pos;

        // Streams that carry their own tags (Ogg, HLS with ID3) change them as the title
        // changes, with the packet that begins the new song.
        AVStream* st = ic->streams[s.streamIndex];
        if (initial || (st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED)) {
            st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
            const AVDictionaryEntry* title = av_dict_get(st->metadata, "title", nullptr, 0);
            const AVDictionaryEntry* artist = av_dict_get(st->metadata, "artist", nullptr, 0);
            std::string text;
            if (artist != nullptr && artist->value[0] != '\0')
                text = artist->value;
            if (title != nullptr && title->value[0] != '\0')
                text += (text.empty() ? "" : " - ") + std::string(title->value);
            if (!text.empty()) {
                setText(&Status::streamTitle, Change::StreamTitle, text);
                markTitle(text);
            }
        }
    }

    // The title begins with the next frame queued for the device; it is told once played.
    void markTitle(std::string title) {
        for (TitleMark& mark : marks) {
            if (mark.state.load(std::memory_order_acquire) != 0)
                continue;
            mark.title = StreamTitle::toUtf8(std::move(title));
            mark.position = pushedFrames;
            marksWaiting.fetch_add(1, std::memory_order_relaxed);
            mark.state.store(1, std::memory_order_release);
            return;
        }
        log::warning("player: titles change faster than they are played; one is not told");
    }

    // Posts the titles the device has begun to play to the title listeners.
    void tellPlayedTitles() {
        for (TitleMark& mark : marks) {
            if (mark.state.load(std::memory_order_acquire) != 2)
                continue;
            StreamPlayer::TitleEvent event;
            event.title = std::move(mark.title);
            event.address = address;
            event.position = mark.position;
            event.deviceSampleTime = mark.sampleTime;
            event.deviceHostTime = mark.hostTime;
            mark.state.store(0, std::memory_order_release);
            {
                std::lock_guard lock(statusMutex);
                event.stationName = status.stationName;
            }
            postToMainThread(
                [event = std::move(event)] { TitleListeners::tell(event); });
        }
    }

    // Converts a decoded frame to the device's format and queues it, waiting while the ring is
    // full. False when stop was asked for or the device failed.
    bool queue(Stream& s, const AVFrame* frame, std::vector<float>& converted) {
        const int outRate = static_cast<int>(deviceFormat.mSampleRate);
        const int outChannels = static_cast<int>(deviceFormat.mChannelsPerFrame);
        AVChannelLayout inLayout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
            av_channel_layout_default(&inLayout, std::max(1, frame->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&inLayout, &frame->ch_layout);

        if (!s.resampler || s.inRate != frame->sample_rate || s.inFormat != frame->format ||
            av_channel_layout_compare(&s.inLayout, &inLayout) != 0) {
            AVChannelLayout outLayout{};
            av_channel_layout_default(&outLayout, outChannels);
            SwrContext* swr = nullptr;
            int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout,
                                        static_cast<AVSampleFormat>(frame->format),
                                        frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&outLayout);
            s.resampler.reset(swr);
            if (r < 0 || swr_init(swr) < 0) {
                av_channel_layout_uninit(&inLayout);
                s.resampler.reset();
                return true; // a frame we cannot convert is skipped
            }
            s.inRate = frame->sample_rate;
            s.inFormat = frame->format;
            av_channel_layout_uninit(&s.inLayout);
            av_channel_layout_copy(&s.inLayout, &inLayout);
        }
        av_channel_layout_uninit(&inLayout);

        const int capacity = swr_get_out_samples(s.resampler.get(), frame->nb_samples);
        if (capacity <= 0)
            return true;
        converted.resize(static_cast<std::size_t>(capacity) * outChannels);
        auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
        const int made =
            swr_convert(s.resampler.get(), &out, capacity,
                        const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (made <= 0)
            return true;
        return push(converted.data(), static_cast<std::size_t>(made) * outChannels);
    }

    bool push(const float* data, std::size_t samples) {
        const double samplesPerSecond = deviceFormat.mSampleRate * deviceFormat.mChannelsPerFrame;
        // Large blocks go in pieces so each fits into the ring.
        const std::size_t piece =
            ring.capacity() / 4 - (ring.capacity() / 4) % deviceFormat.mChannelsPerFrame;
        while (samples > 0) {
            const std::size_t n = std::min(samples, piece);
            while (!ring.write(data, n)) {
                tellPlayedTitles();
                if (!maybeStartPlaying(true))
                    return false;
                // The IOProc cannot wake us (it takes no lock): sleep for as long as it needs to
                // make the room, or until stop.
                const double missing = static_cast<double>(n - std::min(n, ring.writable()));
                auto d = std::chrono::duration<double>(std::max(missing / samplesPerSecond, 0.002));
                if (!waitFor(std::chrono::duration_cast<std::chrono::nanoseconds>(d)))
                    return false;
            }
            data += n;
            samples -= n;
            pushedFrames += n / deviceFormat.mChannelsPerFrame;
            if (!maybeStartPlaying())
                return false;
        }
        return true;
    }

    enum class End { Stopped, Finished, Dropped, DeviceFailed };

    // Reads, decodes and queues until the stream ends, drops or stop is asked for.
    End pump(Stream& s, std::string& error, bool& played) {
        ffmpeg::PacketPtr packet(av_packet_alloc());
        ffmpeg::FramePtr frame(av_frame_alloc());
        std::vector<float> converted;
        bool flushing = false;
        for (;;) {
            if (stopRequested)
                return End::Stopped;
            if (!flushing) {
                int r = av_read_frame(s.input.get(), packet.get());
                if (r == AVERROR(EAGAIN))
                    continue;
                if (r < 0) {
                    if (stopRequested)
                        return End::Stopped;
                    if (r != AVERROR_EOF || !s.finite) {
                        error =
                            r == AVERROR_EOF ? "the connection was closed" : ffmpeg::errorText(r);
                        return End::Dropped;
                    }
                    flushing = true; // a finite stream ended: let the decoder give out the rest
                    avcodec_send_packet(s.codec.get(), nullptr);
                } else {
                    // Before the packet is decoded: a title it begins starts with its frames.
                    readMetadata(s, false,
                                 packet->stream_index == s.streamIndex ? packet->pos : -1);
                    if (packet->stream_index == s.streamIndex) {
                        // A damaged packet is skipped; the stream goes on.
                        avcodec_send_packet(s.codec.get(), packet.get());
                    }
                    av_packet_unref(packet.get());
                }
            }
            for (;;) {
                int r = avcodec_receive_frame(s.codec.get(), frame.get());
                if (r == AVERROR_EOF)
                    return End::Finished;
                if (r < 0)
                    break;
                const bool ok = queue(s, frame.get(), converted);
                av_frame_unref(frame.get());
                if (!ok)
                    return stopRequested ? End::Stopped : End::DeviceFailed;
                if (gate.load())
                    played = true;
                if (starved.exchange(false))
                    setState(State::Buffering); // the network did not keep up
            }
            if (flushing)
                return End::Finished;
            tellPlayedTitles();
        }
    }

    // --- the player's thread
    // ----------------------------------------------------------------------

    static std::vector<std::string> transports(const std::vector<std::string>& streams, Kind kind) {
        std::vector<std::string> out;
        for (const std::string& address : streams) {
            if (startsWithNoCase(address, "mms://")) {
                // "mms" is MMS over HTTP or over TCP, whichever the server speaks.
                out.push_back("mmsh://" + address.substr(6));
                out.push_back("mmst://" + address.substr(6));
                continue;
            }
            out.push_back(address);
            std::string lowerAddress(address);
            std::transform(lowerAddress.begin(), lowerAddress.end(), lowerAddress.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::string path = lowerAddress.substr(0, lowerAddress.find('?'));
            const bool asf = path.ends_with(".asf") || path.ends_with(".wma") ||
                             path.ends_with(".wmv") ||
                             lowerAddress.find("mswmext=") != std::string::npos;
            if (kind == Kind::WindowsMedia && asf && startsWithNoCase(address, "http://"))
                out.push_back("mmsh://" + address.substr(7)); // a Windows Media server's http
        }
        return out;
    }

    // Leaves `failure` empty when the player simply stopped or the stream finished.
    void run(const std::string& address, Kind kind) {
        if (!PlaylistResolver::isStreamAddress(address)) {
            failure = "not a network stream address";
            return;
        }
        if (!prepareDevice())
            return;

        PlaylistResolver resolver(options.playlists);
        resolver.setCancelFlag(&stopRequested);
        PlaylistResolver::Result resolved = resolver.resolve(address);
        if (stopRequested)
            return;
        if (resolved.streams.empty()) {
            failure = resolved.error;
            return;
        }
        const std::vector<std::string> candidates = transports(resolved.streams, kind);

        bool everPlayed = false;
        std::optional<Clock::time_point> droppedAt;
        auto retryDelay = options.firstRetryDelay;
        std::size_t preferred = 0;
        std::string lastError;

        while (!stopRequested) {
            std::unique_ptr<Stream> stream;
            bool opened = false;
            for (std::size_t n = 0; n < candidates.size() && !opened && !stopRequested; ++n) {
                const std::size_t i = (preferred + n) % candidates.size();
                auto attempt = std::make_unique<Stream>();
                std::string error;
                if (open(candidates[i], *attempt, error)) {
                    stream = std::move(attempt);
                    preferred = i;
                    opened = true;
                    std::lock_guard lock(statusMutex);
                    status.streamAddress = candidates[i]; // told with the next state change
                } else {
                    lastError = error;
                    log::info("player: %s: %s", candidates[i].c_str(), error.c_str());
                }
            }
            if (stopRequested)
                return;
            if (opened) {
                // After a reconnect the device may still be playing what was buffered.
                setState(gate.load() ? State::Playing : State::Buffering);
                // Byte positions start again with the new connection.
                icyReadPosition = -1;
                if (titleAhead)
                    markTitle(std::move(titleAhead->second));
                titleAhead.reset();
                readMetadata(*stream, true);
                bool played = false;
                End end = pump(*stream, lastError, played);
                if (end == End::Stopped)
                    return;
                if (end == End::DeviceFailed)
                    return; // `failure` says why
                if (end == End::Finished) {
                    // Play out what is buffered, then stop.
                    if (!maybeStartPlaying(true))
                        return;
                    while (!stopRequested && gate.load() && ring.readable() > 0) {
                        waitFor(std::chrono::milliseconds(20));
                        tellPlayedTitles();
                    }
                    return;
                }
                log::warning("player: %s dropped: %s", candidates[preferred].c_str(),
                             lastError.c_str());
                if (played) {
                    everPlayed = true;
                    droppedAt = Clock::now();
                    retryDelay = options.firstRetryDelay;
                    setState(State::Reconnecting);
                    if (!playOutAndPauseDevice())
                        return;
                }
            }
            if (!everPlayed) {
                failure = "could not play the stream: " + lastError;
                return;
            }
            if (!droppedAt)
                droppedAt = Clock::now();
            const auto elapsed = Clock::now() - *droppedAt;
            const auto window = reconnectWindow();
            if (elapsed >= window) {
                failure = "the stream was lost and could not be reconnected: " + lastError;
                return;
            }
            setState(State::Reconnecting);
            const auto left = window - elapsed;
            if (!waitFor(std::min<std::chrono::nanoseconds>(retryDelay, left)))
                return;
            retryDelay = std::min(retryDelay * 2, options.maxRetryDelay);
        }
    }

    void threadMain(std::string address, Kind kind) {
        // Named so it can be told apart in a debugger, top, or the benchmark's accounting.
        pthread_setname_np(pthread_self(), "snq-player");
        failure.clear();
        lastIcyPacket.clear();
        icyReadPosition = -1;
        try {
            run(address, kind);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // The device stops before the failure is told, so whoever watches the device sees the
        // player stop first.
        shutDownDevice();
        if (!failure.empty()) {
            log::warning("player: %s: %s", address.c_str(), failure.c_str());
            setState(State::Failed, failure);
        } else {
            setState(State::Stopped);
        }
    }
};

StreamPlayer::StreamPlayer() : StreamPlayer(Options{}) {}

StreamPlayer::StreamPlayer(Options options)
    : engine_(std::make_shared<Engine>(std::move(options))) {
    engine_->self = engine_;
}

StreamPlayer::~StreamPlayer() {
    stop();
}

void StreamPlayer::play(std::string address, Kind kind) {
    stop();
    Engine& e = *engine_;
    {
        std::lock_guard lock(e.statusMutex);
        e.status = Status{};
        e.status.state = State::Connecting;
    }
    e.notifyCurrent(Change::State);
    e.notifyCurrent(Change::StationName);
    e.notifyCurrent(Change::StreamTitle);
    e.address = address;
    e.thread =
        std::thread([&e, address = std::move(address), kind] { e.threadMain(address, kind); });
}

void StreamPlayer::stop() {
    Engine& e = *engine_;
    if (!e.thread.joinable())
        return;
    {
        std::lock_guard lock(e.waitMutex);
        e.stopRequested = true;
    }
    e.wake.notify_all();
    e.thread.join();
    e.stopRequested = false;
}

StreamPlayer::Status StreamPlayer::status() const {
    std::lock_guard lock(engine_->statusMutex);
    return engine_->status;
}

StreamPlayer::State StreamPlayer::state() const {
    return engine_->currentState();
}

void StreamPlayer::setVolume(int volume) {
    volume = std::clamp(volume, 0, 100);
    engine_->volume.store(volume);
    // Perceived loudness grows with the square of the slider, roughly.
    const float g = static_cast<float>(volume) / 100.0f;
    engine_->targetGain.store(g * g);
}

int StreamPlayer::volume() const {
    return engine_->volume.load();
}

StreamPlayer::ObserverId StreamPlayer::addObserver(Observer observer) {
    ObserverId id = engine_->nextObserverId++;
    engine_->observers.emplace(id, std::move(observer));
    return id;
}

void StreamPlayer::removeObserver(ObserverId id) {
    engine_->observers.erase(id);
}

} // namespace snq
