// SPDX-License-Identifier: GPL-3.0-or-later
#include "aacwrap/MP4AudioWriter.h"

#include "platform/ffmpeg/FFmpegPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace snq {
namespace {

// Encodes PCM samples to AAC and writes them into an MPEG-4 or 3GP file through FFmpeg. write()
// passes samples through the resampler into a FIFO, from which frames of the encoder's fixed size
// are taken, and the packets that come out go straight to the muxer. The FIFO is there because the
// caller's block sizes need not match the encoder's frame size. open() builds everything in a
// local Impl and stores it only on success, so an early return frees what was made so far.
// finish() must follow the last write(): it drains each stage in turn and writes the trailer, and
// the writer is closed afterwards even if it fails.
bool fail(std::string* error, std::string what, int code = 0) {
    if (error != nullptr)
        *error = code != 0 ? what + ": " + ffmpeg::errorText(code) : std::move(what);
    return false;
}

struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct DictFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
// An output context together with its opened file.
struct OutputFree {
    // The file is closed before its context is freed, since freeing the context does not close it.
    // `pb` is null when opening failed or finish() has already closed it. A close error is lost
    // here, which is why finish() closes the file itself.
    void operator()(AVFormatContext* c) const {
        if (c->pb != nullptr && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

// Owns the planes of converted samples between the resampler and the FIFO.
class SampleBuffer {
  public:
    SampleBuffer() = default;
    ~SampleBuffer() { release(); }
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    // The buffer only grows, and growing discards its contents. Only the frame count is compared,
    // so channels and format must stay the same for the life of the object.
    bool reserve(int channels, int frames, AVSampleFormat format) {
        if (frames <= capacity_)
            return true;
        // Releasing first also resets capacity_ to 0, so after a failed allocation the old size is
        // not mistaken for usable room.
        release();
        if (av_samples_alloc_array_and_samples(&planes_, nullptr, channels, frames, format, 0) < 0)
            return false;
        capacity_ = frames;
        return true;
    }
    std::uint8_t** planes() const { return planes_; }
    int capacity() const { return capacity_; }

  private:
    void release() {
        if (planes_ != nullptr) {
            // The samples of all channels lie in one block that starts at the first plane; the
            // array of plane pointers is a second allocation. Hence two frees, the block first.
            av_freep(&planes_[0]);
            av_freep(&planes_);
        }
        capacity_ = 0;
    }
    std::uint8_t** planes_ = nullptr;
    int capacity_ = 0;
};

} // namespace

struct MP4AudioWriter::Impl {
    std::unique_ptr<AVFormatContext, OutputFree> output;
    ffmpeg::CodecPtr encoder;
    ffmpeg::ResamplerPtr resampler;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    ffmpeg::FramePtr frame;
    ffmpeg::PacketPtr packet;
    SampleBuffer converted;
    // A plain pointer because the format context frees its own streams.
    AVStream* stream = nullptr; // owned by `output`
    // Timestamp of the next frame, counted in samples at the encoder's rate. With frames of 1024
    // samples it runs 0, 1024, 2048 and so on.
    std::int64_t nextPts = 0;
    int inputRate = 44100;
    bool headerWritten = false;

    // Must run after each frame sent, as the encoder can refuse more input while finished packets
    // wait. One frame may yield no packet or several.
    bool drainPackets(std::string* error) {
        for (;;) {
            int rc = avcodec_receive_packet(encoder.get(), packet.get());
            // EAGAIN means the encoder wants more input, EOF that it has been fully drained. Both
            // are a normal end here.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return fail(error, "encoding failed", rc);
            // The encoder counts in samples, but the muxer may have picked another time base for
            // the stream when the header was written, so timestamps are converted.
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's data and leaves the packet blank, so it can be
            // reused without an unref.
            rc = av_interleaved_write_frame(output.get(), packet.get());
            if (rc < 0)
                return fail(error, "writing failed", rc);
        }
    }

    // Encodes one frame of `count` samples from the FIFO.
    bool encodeFromFifo(int count, std::string* error) {
        AVFrame* f = frame.get();
        // The encoder may still hold the previous frame's buffer.
        int rc = av_frame_make_writable(f);
        if (rc < 0)
            return fail(error, "out of memory", rc);
        // `count` must not exceed the encoder's frame size, for which the buffer was allocated.
        // Only the last frame, sent by finish(), may be shorter.
        f->nb_samples = count;
        if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(f->data), count) != count)
            return fail(error, "sample buffer underrun");
        f->pts = nextPts;
        nextPts += count;
        rc = avcodec_send_frame(encoder.get(), f);
        if (rc < 0)
            return fail(error, "encoding failed", rc);
        return drainPackets(error);
    }

    // Less than a full frame stays in the FIFO for the next call: of 2500 samples at a frame size
    // of 1024, two frames are encoded and 452 wait.
    bool encodeFullFrames(std::string* error) {
        const int size = encoder->frame_size;
        while (av_audio_fifo_size(fifo.get()) >= size)
            if (!encodeFromFifo(size, error))
                return false;
        return true;
    }

    bool convert(const std::uint8_t* const* data, int frames, std::string* error) {
        // An upper bound that includes samples the resampler still holds from earlier calls, so
        // the output fits and nothing piles up inside it.
        const int room = swr_get_out_samples(resampler.get(), frames);
        if (room < 0)
            return fail(error, "resampling failed", room);
        // Asking for at least one frame makes sure planes exist: reserve(0) on a fresh buffer
        // would succeed without allocating, and the planes would be null.
        if (!converted.reserve(encoder->ch_layout.nb_channels, std::max(room, 1),
                               encoder->sample_fmt))
            return fail(error, "out of memory");
        const int made = swr_convert(resampler.get(), converted.planes(), converted.capacity(),
                                     const_cast<const std::uint8_t**>(data), frames);
        if (made < 0)
            return fail(error, "resampling failed", made);
        // Zero converted frames is no error, since the resampler may keep a small block for later.
        // The FIFO grows by itself when full, so a short write means that memory ran out.
        if (made > 0 && av_audio_fifo_write(
                            fifo.get(), reinterpret_cast<void**>(converted.planes()), made) != made)
            return fail(error, "out of memory");
        return true;
    }
};

MP4AudioWriter::MP4AudioWriter() = default;
// Defaulted here because Impl is a complete type at this point, which a smart pointer needs in
// order to delete it.
MP4AudioWriter::~MP4AudioWriter() = default;
MP4AudioWriter::MP4AudioWriter(MP4AudioWriter&&) noexcept = default;
MP4AudioWriter& MP4AudioWriter::operator=(MP4AudioWriter&&) noexcept = default;

bool MP4AudioWriter::open(const Options& options, std::string* error) {
    if (!AACSettingsFile::isValid(options.settings, error))
        return false;
    auto impl = std::make_unique<Impl>();
    // From here on `s` holds the lowered bit rate: 320 kbit/s mono at 44100 Hz is encoded at 264.
    const AACSettings s = AACSettingsFile::effective(options.settings);

    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr)
        return fail(error, "no AAC encoder");
    impl->encoder.reset(avcodec_alloc_context3(codec));
    impl->frame.reset(av_frame_alloc());
    impl->packet.reset(av_packet_alloc());
    if (!impl->encoder || !impl->frame || !impl->packet)
        return fail(error, "out of memory");

    const char* muxer = options.container == Container::MPEG4 ? "ipod" : "3gp";
    AVFormatContext* oc = nullptr;
    int rc = avformat_alloc_output_context2(&oc, nullptr, muxer, nullptr);
    if (rc < 0 || oc == nullptr)
        return fail(error, "no MPEG-4 muxer", rc);
    impl->output.reset(oc);

    AVCodecContext* enc = impl->encoder.get();
    // FFmpeg's own "aac" encoder takes planar float only, so the resampler below converts whatever
    // comes in to that.
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = s.sampleRate;
    av_channel_layout_default(&enc->ch_layout, s.channels);
    // Settings are in kbit/s and FFmpeg wants bit/s: 128 becomes 128000.
    enc->bit_rate = static_cast<std::int64_t>(s.bitRate) * 1000;
    enc->profile = FF_PROFILE_AAC_LOW;
    // One tick per sample lets nextPts be a plain sample count.
    enc->time_base = AVRational{1, s.sampleRate};
    // At high rates per channel the encoder's own bandwidth choice leaves bits unused (a mono
    // 256 kbit/s setting came out near 200); a wider band lets it reach the rate asked for.
    if (s.bitRate / s.channels >= 224 && s.sampleRate >= 44100)
        enc->cutoff = 20000;
    // Such containers keep the codec configuration in their header instead of in the stream. The
    // flag has to be set before avcodec_open2(), which produces that configuration.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    {
        // "Best" searches the quantisers in two loops; "Better" takes the encoder's fast search,
        // about twice as quick at a small cost in quality.
        AVDictionary* raw = nullptr;
        av_dict_set(&raw, "aac_coder", s.quality == AACSettings::Quality::Best ? "twoloop" : "fast",
                    0);
        std::unique_ptr<AVDictionary, DictFree> codecOptions(raw);
        // avcodec_open2() replaces the dictionary with one holding the options it did not use, so
        // the pointer is handed over and taken back afterwards. It is then freed on failure too.
        raw = codecOptions.release();
        rc = avcodec_open2(enc, codec, &raw);
        codecOptions.reset(raw);
        if (rc < 0)
            return fail(error, "cannot open the AAC encoder", rc);
    }

    impl->stream = avformat_new_stream(oc, nullptr);
    if (impl->stream == nullptr)
        return fail(error, "out of memory");
    // Has to come after avcodec_open2(), because the codec configuration the header needs does not
    // exist before.
    rc = avcodec_parameters_from_context(impl->stream->codecpar, enc);
    if (rc < 0)
        return fail(error, "cannot describe the stream", rc);
    impl->stream->time_base = enc->time_base;

    // Input → the encoder's planar float at the settings' channels and rate.
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, options.inputChannels);
    SwrContext* swr = nullptr;
    // Besides the format, this converts the channel count and rate, so stereo input with a mono
    // setting is mixed down. The input layout is copied, so it can be released right after.
    rc = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout,
                             static_cast<AVSampleFormat>(options.inputSampleFormat),
                             options.inputSampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    // Ownership is taken before the result is checked, so a resampler that fails to initialise is
    // freed as well.
    impl->resampler.reset(swr);
    if (rc < 0 || (rc = swr_init(swr)) < 0)
        return fail(error, "cannot convert the input samples", rc);
    impl->inputRate = options.inputSampleRate;

    // Room for four frames is only a starting size, as the FIFO grows on demand. The frame size is
    // known only once the encoder is open.
    impl->fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, s.channels, enc->frame_size * 4));
    AVFrame* f = impl->frame.get();
    f->format = enc->sample_fmt;
    f->sample_rate = enc->sample_rate;
    // One frame with a full-size buffer is set up here and reused for each encode;
    // encodeFromFifo() changes only its sample count, contents and timestamp.
    f->nb_samples = enc->frame_size;
    if (!impl->fifo || av_channel_layout_copy(&f->ch_layout, &enc->ch_layout) < 0 ||
        av_frame_get_buffer(f, 0) < 0)
        return fail(error, "out of memory");

    // Only plain files: a path must never be taken for another protocol's address.
    {
        AVDictionary* raw = nullptr;
        av_dict_set(&raw, "protocol_whitelist", "file", 0);
        // The explicit prefix makes FFmpeg read the rest as a path even when it contains a colon:
        // "a:b.m4a" would otherwise look like a protocol named "a".
        const std::string url = "file:" + options.output.string();
        rc = avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &raw);
        av_dict_free(&raw);
        if (rc < 0)
            return fail(error, "cannot create " + options.output.string(), rc);
    }

    AVDictionary* raw = nullptr;
    // The trailing space belongs to the four-character brand. "M4B " marks an audiobook, whose
    // position players can remember; a 3GP file keeps the brand its muxer chooses.
    if (options.container == Container::MPEG4)
        av_dict_set(&raw, "brand", options.bookmarkable ? "M4B " : "M4A ", 0);
    if (options.fragmented) {
        // An empty moov up front, then self-contained fragments: a reader needs nothing that is
        // only written at the end. Each packet reaches the file at once (flush_packets).
        av_dict_set(&raw, "movflags", "+empty_moov+default_base_moof", 0);
        // In microseconds, so a fragment covers about one second.
        av_dict_set(&raw, "frag_duration", "1000000", 0);
        av_dict_set(&raw, "flush_packets", "1", 0);
    }
    std::unique_ptr<AVDictionary, DictFree> muxOptions(raw);
    raw = muxOptions.release();
    // The dictionary changes hands as with avcodec_open2(). The muxer may adjust the stream's time
    // base in this call, so packets can be rescaled only after it.
    rc = avformat_write_header(oc, &raw);
    muxOptions.reset(raw);
    if (rc < 0)
        return fail(error, "cannot write the file header", rc);
    impl->headerWritten = true;

    // Stored last, so write() and finish() see either a writer that is ready or none at all.
    impl_ = std::move(impl);
    return true;
}

bool MP4AudioWriter::write(const std::uint8_t* const* data, int frames, std::string* error) {
    if (!impl_)
        return fail(error, "not open");
    // An empty block must not reach the resampler, where a call without input means the end of the
    // stream and flushes it.
    if (frames <= 0)
        return true;
    return impl_->convert(data, frames, error) && impl_->encodeFullFrames(error);
}

bool MP4AudioWriter::finish(std::string* error) {
    if (!impl_)
        return fail(error, "not open");
    // Moving the state out means that a second finish(), or a write() after it, reports "not
    // open", and that each return below frees everything.
    auto impl = std::move(impl_);
    // What the resampler still holds, then the last (short) frame, then the encoder's delay.
    for (;;) {
        const int room = std::max(swr_get_out_samples(impl->resampler.get(), 0), 0);
        if (room == 0)
            break;
        if (!impl->converted.reserve(impl->encoder->ch_layout.nb_channels, room,
                                     impl->encoder->sample_fmt))
            return fail(error, "out of memory");
        // Null input asks the resampler for the samples it still holds back; the loop goes on
        // until it has none.
        const int made = swr_convert(impl->resampler.get(), impl->converted.planes(),
                                     impl->converted.capacity(), nullptr, 0);
        if (made < 0)
            return fail(error, "resampling failed", made);
        if (made == 0)
            break;
        av_audio_fifo_write(impl->fifo.get(), reinterpret_cast<void**>(impl->converted.planes()),
                            made);
    }
    if (!impl->encodeFullFrames(error))
        return false;
    // Only the very last frame may be shorter than the encoder's frame size, so this has to wait
    // until the full frames are out.
    if (const int rest = av_audio_fifo_size(impl->fifo.get()); rest > 0)
        if (!impl->encodeFromFifo(rest, error))
            return false;
    // A null frame switches the encoder to draining: it gives out its delayed packets, then EOF,
    // and takes no more frames.
    int rc = avcodec_send_frame(impl->encoder.get(), nullptr);
    if (rc < 0)
        return fail(error, "encoding failed", rc);
    if (!impl->drainPackets(error))
        return false;
    // The trailer comes after the last packet, as it flushes what the muxer still queues and
    // completes the index, and it needs the file still open.
    rc = av_write_trailer(impl->output.get());
    if (rc < 0)
        return fail(error, "cannot finish the file", rc);
    // Closing can reveal a late write error, such as a full disk, which the deleter could not
    // report. The call also sets `pb` to null, so the deleter does not close it again.
    rc = avio_closep(&impl->output->pb);
    if (rc < 0)
        return fail(error, "cannot close the file", rc);
    return true;
}

} // namespace snq
