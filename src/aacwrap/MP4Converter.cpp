// SPDX-License-Identifier: GPL-3.0-or-later
#include "aacwrap/MP4Converter.h"

#include "platform/ffmpeg/FFmpegPtr.h"

#include "support/MRWFFileManagerExtensions.h"
#include "platform/core/GLibPtr.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UniqueFd.h"
#include "aacwrap/MP4AudioWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace snq {
namespace {

// Turns an AIFF file into an AAC file and edits the stored export settings. For a conversion,
// AIFFInput reads and decodes packets with FFmpeg and hands each decoded frame to an
// MP4AudioWriter, which fills a temporary file that is finally renamed to the output. Progress
// travels as a 16.16 fraction through progressCallbackMovie, which turns it into notifications.
// While the temporary file exists, TemporaryFileGuard shares its path with a signal handler
// through two globals, so only one guard may be alive at a time. The settings editing in
// configureExporter uses none of this.
constexpr const char* kStartNotification = "SNQ_ENCODING_START_NOTIFICATION";
constexpr const char* kProgressNotification = "SNQ_ENCODING_PROGRESS_NOTIFICATION";


// An AIFF or AIFF-C file opened for decoding. Only the AIFF reader and plain files are allowed,
// so whatever the input holds, no other demuxer or protocol looks at it.
class AIFFInput {
  public:
    // Must succeed before any other method is called, since the others use decoder_ and stream_
    // without checking them. On a failure, the owning members release whatever was already opened.
    bool open(const fs::path& path, std::string& error) {
        const AVInputFormat* aiff = av_find_input_format("aiff");
        if (aiff == nullptr) {
            error = "no AIFF reader";
            return false;
        }
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        AVFormatContext* ic = nullptr;
        // The explicit prefix keeps a path with a colon, such as "a:b.aiff", from being taken for
        // a protocol name.
        const std::string url = "file:" + path.string();
        int rc = avformat_open_input(&ic, url.c_str(), aiff, &options);
        // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success
        // and failure alike. A failed open has already released the context itself.
        av_dict_free(&options);
        if (rc < 0) {
            error = "not a readable AIFF file: " + ffmpeg::errorText(rc);
            return false;
        }
        input_.reset(ic);
        // The first sound stream wins; decodeAll() drops the packets of the others.
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream_ = ic->streams[i];
                break;
            }
        if (stream_ == nullptr || stream_->codecpar->sample_rate <= 0 ||
            stream_->codecpar->ch_layout.nb_channels <= 0) {
            error = "no sound in the AIFF file";
            return false;
        }
        const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
        decoder_.reset(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
        if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), stream_->codecpar) < 0 ||
            (rc = avcodec_open2(decoder_.get(), codec, nullptr)) < 0) {
            error = "unsupported AIFF sample format";
            return false;
        }
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) {
            error = "out of memory";
            return false;
        }
        return true;
    }

    // The decoder's output format, which can differ from the one stored in the file: 24-bit PCM,
    // for example, comes out as 32-bit samples.
    int sampleFormat() const { return decoder_->sample_fmt; }
    int channels() const { return decoder_->ch_layout.nb_channels; }
    int sampleRate() const { return decoder_->sample_rate; }

    // Frames the header announces; 0 when it does not say.
    std::int64_t totalFrames() const {
        // An unknown duration is a negative marker in FFmpeg, so it fails this test too. A
        // duration of 88200 in units of 1/44100 s at 44,100 Hz gives 88200 frames.
        if (stream_->duration > 0)
            return av_rescale_q(stream_->duration, stream_->time_base,
                                AVRational{1, decoder_->sample_rate});
        return std::max<std::int64_t>(stream_->nb_frames, 0);
    }

    // Hands every decoded frame to `sink(data, frames)`; false when reading, decoding or the
    // sink fails. The end of the file (even one shorter than its header says) ends it well.
    template <class Sink> bool decodeAll(Sink&& sink, std::string& error) {
        for (;;) {
            int rc = av_read_frame(input_.get(), packet_.get());
            if (rc == AVERROR_EOF)
                break;
            if (rc < 0) {
                error = "cannot read the AIFF file: " + ffmpeg::errorText(rc);
                return false;
            }
            if (packet_->stream_index != stream_->index) {
                av_packet_unref(packet_.get());
                continue;
            }
            // receive() empties the decoder after each packet, so the decoder has room for the
            // next one here.
            rc = avcodec_send_packet(decoder_.get(), packet_.get());
            // Released before the result is checked, so the error path does not keep the packet's
            // data either.
            av_packet_unref(packet_.get());
            if (rc < 0 || !receive(sink, error)) {
                // A message already set by receive() or by a sink that shares this string is more
                // precise and is kept.
                if (error.empty())
                    error = "cannot decode the AIFF file: " + ffmpeg::errorText(rc);
                return false;
            }
        }
        // A null packet tells the decoder that the input has ended, so it gives out the frames it
        // still holds.
        return avcodec_send_packet(decoder_.get(), nullptr) >= 0 && receive(sink, error);
    }

  private:
    template <class Sink> bool receive(Sink& sink, std::string& error) {
        for (;;) {
            const int rc = avcodec_receive_frame(decoder_.get(), frame_.get());
            // EAGAIN means the decoder wants another packet, EOF that it is fully drained. Both
            // count as success, so the same loop serves normal packets and the final flush.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0) {
                error = "cannot decode the AIFF file: " + ffmpeg::errorText(rc);
                return false;
            }
            // extended_data has a pointer for every channel, while data stops at eight for planar
            // sound. The frame is released right afterwards, so the sink must not keep these
            // pointers.
            const bool ok = sink(frame_->extended_data, frame_->nb_samples);
            av_frame_unref(frame_.get());
            if (!ok)
                return false;
        }
    }

    ffmpeg::InputPtr input_;
    ffmpeg::CodecPtr decoder_;
    ffmpeg::FramePtr frame_;
    ffmpeg::PacketPtr packet_;
    AVStream* stream_ = nullptr; // owned by input_
};

// The GUID names the temporary file; one that is not a plain file name (the caller's text)
// must not lead the file anywhere else.
bool isPlainFileName(const std::string& name) {
    // A slash would lead into another folder, and an absolute name would replace the folder
    // altogether when joined to it. An embedded NUL would cut the name short in system calls.
    return !name.empty() && name != "." && name != ".." && name.size() <= 200 &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// A cancel ends aacwrap with SIGTERM. The export's temporary file would otherwise stay behind
// in the user's recordings folder under a name without extension; the handler removes it and
// then lets the signal end the process as before (no notification, death by that signal).
// Written by the converting thread before the handler is installed; read by the handler only.
char gTemporaryPath[PATH_MAX];
// Set only once the path is complete, so the handler never unlinks a half-written name.
volatile std::sig_atomic_t gTemporaryArmed = 0;
constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Calls only functions that POSIX allows in a signal handler; logging or allocating here could
// deadlock. The raised signal stays blocked until the handler returns and then ends the process by
// the default action.
extern "C" void removeTemporaryAndDie(int signal) {
    if (gTemporaryArmed)
        ::unlink(gTemporaryPath);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class TemporaryFileGuard {
  public:
    // A path that does not fit with its terminating NUL installs nothing: the conversion still
    // runs, but a signal then leaves the temporary file behind.
    explicit TemporaryFileGuard(const fs::path& temporary) {
        const std::string& text = temporary.native();
        if (text.size() >= sizeof gTemporaryPath)
            return;
        std::memcpy(gTemporaryPath, text.c_str(), text.size() + 1);
        gTemporaryArmed = 1;
        struct sigaction action {};
        action.sa_handler = removeTemporaryAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i)
            ::sigaction(kCleanupSignals[i], &action, &previous_[i]);
        installed_ = true;
    }
    // Restores the signal handling on early returns; it does not remove the file.
    ~TemporaryFileGuard() { disarm(); }
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

    // May be called repeatedly; only the first call acts. The flag is cleared before the old
    // handlers return, so a signal arriving in between no longer deletes the file.
    void disarm() {
        if (!installed_)
            return;
        gTemporaryArmed = 0;
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i)
            ::sigaction(kCleanupSignals[i], &previous_[i], nullptr);
        installed_ = false;
    }

  private:
    struct sigaction previous_[std::size(kCleanupSignals)]{};
    bool installed_ = false;
};

} // namespace

MP4Converter& MP4Converter::sharedInstance() {
    static MP4Converter instance;
    return instance;
}

MP4Converter::MP4Converter() = default;

void MP4Converter::setPoster(Poster poster) {
    poster_ = std::move(poster);
}

void MP4Converter::post(std::string_view name, const plist::Dict& userInfo) {
    if (poster_)
        poster_(name, userInfo);
    else
        NotificationCenter::shared().post(name, {}, userInfo);
}

// The GLib string is freed at the end of the first statement, after its text has been copied.
std::string MP4Converter::newUniqueString() {
    std::string text(GCharPtr(g_uuid_string_random()).get());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::int16_t MP4Converter::progressCallbackMovie(std::int16_t message, std::int16_t,
                                                 Fixed percentDone, plist::Dict& refcon) {
    switch (message) {
    case movieProgressOpen:
        post(kStartNotification, refcon);
        break;
    case movieProgressUpdatePercent: {
        // 0x8000 (one half) gives 32768 * 100 >> 16 = 50. Fractions are cut off, so one third
        // (21845) gives 33, which is odd and not posted.
        const int percent = static_cast<int>((std::int64_t{percentDone} * 100) >> 16);
        // Only new even values: a job never shows 0 or an odd percentage.
        if (percent != lastPercent_ && percent % 2 == 0) {
            // Overwrites the value in the caller's record, so one record serves the whole job.
            refcon["PROGRESS"] = plist::Value(percent);
            post(kProgressNotification, refcon);
            lastPercent_ = percent;
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

// Checks and opens everything that can fail early before it exports. Up to a successful
// writer.open() a failure leaves the output path untouched; after it, the temporary file is moved
// there whatever the result.
bool MP4Converter::convertFrom(const fs::path& input, const fs::path& output, int withEncoder,
                               const fs::path& withAACSettings, std::string withGUID,
                               bool withBookmarks) {
    // Kept as given even when it cannot serve as a file name: the notifications carry this text,
    // while the temporary file may be named differently.
    _guid = withGUID.empty() ? newUniqueString() : std::move(withGUID);
    if (withEncoder != kEncoderMPEG4 && withEncoder != kEncoder3GPP) {
        log::error("aacwrap: unknown exporter %d", withEncoder);
        return false;
    }

    // An input that already has the output's name would be replaced by its own export (and,
    // with -d, the export then deleted as the input).
    {
        // Comparing normalized paths catches different spellings such as "a/../x" and "x";
        // equivalent() catches links to the same file. An output that does not exist yet makes
        // equivalent() return false, and the error code keeps it from throwing.
        std::error_code ec;
        if (fs::absolute(input, ec).lexically_normal() ==
                fs::absolute(output, ec).lexically_normal() ||
            fs::equivalent(input, output, ec)) {
            log::error("aacwrap: %s would be its own output", input.c_str());
            return false;
        }
    }

    std::string error;
    AIFFInput source;
    if (!source.open(input, error)) {
        log::error("aacwrap: %s: %s", input.c_str(), error.c_str());
        return false;
    }
    const auto settings = AACSettingsFile::read(withAACSettings, &error);
    if (!settings) {
        log::error("aacwrap: settings %s: %s", withAACSettings.c_str(), error.c_str());
        return false;
    }

    // The temporary file is new: a GUID that names an existing file (the input itself, say)
    // must not truncate it; another unique name is taken instead.
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    // Must lie in the output's folder, because rename() cannot move a file across file systems.
    fs::path temporary = folder / (isPlainFileName(_guid) ? _guid : newUniqueString());
    // O_EXCL makes the existence check and the creation one step, so an existing file is never
    // opened.
    UniqueFd created = UniqueFd::open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!created && errno == EEXIST) {
        temporary = folder / newUniqueString();
        created = UniqueFd::open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
    }
    if (!created) {
        log::error("aacwrap: cannot create %s: %s", temporary.c_str(), std::strerror(errno));
        return false;
    }
    // Only the descriptor is closed. The empty file stays to hold the name until the writer opens
    // it by path.
    created.reset();
    // Comes after the creation, so a signal can only remove a file that this conversion made.
    TemporaryFileGuard cancelCleanup(temporary);

    plist::Dict record{{"GUID", plist::Value(_guid)},
                       {"OUTPUT", plist::Value(output.filename().string())}};

    MP4AudioWriter writer;
    MP4AudioWriter::Options options;
    options.output = temporary;
    options.container = withEncoder == kEncoder3GPP ? MP4AudioWriter::Container::ThreeGPP
                                                    : MP4AudioWriter::Container::MPEG4;
    options.bookmarkable = withBookmarks && withEncoder == kEncoderMPEG4;
    options.settings = *settings;
    options.inputSampleFormat = source.sampleFormat();
    options.inputChannels = source.channels();
    options.inputSampleRate = source.sampleRate();
    if (!writer.open(options, &error)) {
        // Nothing has been exported yet: leave nothing behind.
        log::error("aacwrap: %s", error.c_str());
        std::error_code ec;
        fs::remove(temporary, ec);
        return false;
    }

    // Posted only once the writer is open, so a conversion that fails earlier announces no start.
    progressCallbackMovie(movieProgressOpen, 0, 0, record);
    const std::int64_t total = source.totalFrames();
    std::int64_t done = 0;
    const auto report = [&](std::int64_t frames) {
        if (total <= 0)
            return;
        // A file can hold more frames than its header announces; without the limit the progress
        // would pass 100 percent. With 44100 of 88200 frames the fraction below is 0x8000.
        const std::int64_t clamped = std::min(frames, total);
        progressCallbackMovie(movieProgressUpdatePercent, 0,
                              static_cast<Fixed>((clamped << 16) / total), record);
    };
    bool ok = source.decodeAll(
        [&](const std::uint8_t* const* data, int frames) {
            // The writer's message goes into the same string that decodeAll() gets, so it reaches
            // the log below.
            if (!writer.write(data, frames, &error))
                return false;
            done += frames;
            report(done);
            return true;
        },
        error);
    ok = ok && writer.finish(&error);
    // Brings the progress to 100 percent when the file was shorter than announced; if 100 was
    // already posted, nothing is sent again.
    if (ok)
        report(total);
    progressCallbackMovie(movieProgressClose, 0, 0, record);
    if (!ok)
        log::error("aacwrap: export of %s failed: %s", input.c_str(), error.c_str());

    // Whatever the export wrote goes to the output path, also after a failed export.
    cancelCleanup.disarm();
    // Replaces an existing output in one step, so no reader sees a half-moved file.
    if (::rename(temporary.c_str(), output.c_str()) != 0) {
        log::error("aacwrap: cannot move %s to %s: %s", temporary.c_str(), output.c_str(),
                   std::strerror(errno));
        std::error_code ec;
        fs::remove(temporary, ec);
        return false;
    }
    // False for a failed export although its file was moved, so the caller can tell a partial
    // result from a complete one.
    return ok;
}

bool MP4Converter::configureExporter(std::string_view subtype, const fs::path& settings,
                                     const SettingsEditor& editor) {
    std::string_view type;
    AACSettings shown;
    if (subtype == "mpg4") {
        type = "m4a";
    } else if (subtype == "3gpp") {
        type = "3gpp";
        shown = AACSettingsFile::standard3GPP();
    } else {
        return false;
    }
    std::error_code ec;
    // A failed existence check counts as "not there", and the standard settings are shown.
    if (fs::exists(settings, ec)) {
        std::string error;
        const auto stored = AACSettingsFile::read(settings, &error);
        if (!stored) {
            log::error("aacwrap: settings %s: %s", settings.c_str(), error.c_str());
            return false;
        }
        shown = *stored;
    }
    // A missing editor is treated like a cancelled one: nothing is written.
    const auto chosen = editor ? editor(shown, type) : std::nullopt;
    if (!chosen)
        return false;
    std::string error;
    // The folder has to exist before the file can be written; if it cannot be made, the write is
    // not tried.
    if (!createDirectoriesAtPath(settings.parent_path()) ||
        !AACSettingsFile::writeAtomically(settings, *chosen, &error)) {
        log::error("aacwrap: cannot save %s: %s", settings.c_str(), error.c_str());
        return false;
    }
    return true;
}

} // namespace snq
