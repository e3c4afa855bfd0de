#include "pipewire_test_source.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <pipewire/pipewire.h>
#include <pipewire/thread-loop.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

PipeWireDaemon::PipeWireDaemon() = default;

PipeWireDaemon::~PipeWireDaemon() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool PipeWireDaemon::start() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pipewire"));
    if (program.isEmpty()) {
        m_why = QStringLiteral("no pipewire daemon (Debian package pipewire-bin)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return false;
    }
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    // Off the session bus: the daemon's portal module would start the desktop's real portal there.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("PIPEWIRE_RUNTIME_DIR"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(program, {});
    if (!m_process.waitForStarted(5000)) {
        m_why = QStringLiteral("the pipewire daemon does not start");
        return false;
    }
    // The daemon is ready once its socket takes connections.
    const bool ready = QTest::qWaitFor(
        [this] {
            const int fd = connect();
            if (fd < 0)
                return m_process.state() == QProcess::NotRunning;
            ::close(fd);
            return true;
        },
        10000);
    if (!ready || m_process.state() == QProcess::NotRunning) {
        m_why = QStringLiteral("the pipewire daemon does not take connections");
        return false;
    }
    return true;
}

QString PipeWireDaemon::socketPath() const {
    return m_dir.filePath(QStringLiteral("pipewire-0"));
}

int PipeWireDaemon::connect() const {
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct PipeWireTestSource::Private {
    struct Source {
        Private *owner = nullptr;
        pw_stream *stream = nullptr;
        spa_hook listener{};
        QImage picture;
        int blankFrames = 0;
        quint32 node = SPA_ID_INVALID;
        int links = 0;
        int picturesSent = 0;
        bool failed = false;
        bool ended = false;
        int ticksSinceEnd = 0;
        // A screen that does not change: one frame each time the stream starts streaming to a
        // reader, none for the first lostLinks times.
        bool staticScreen = false;
        int lostLinks = 0;
        int framesOwed = 0;
    };
    struct Consumer {
        Private *owner = nullptr;
        quint32 id = 0;
        pw_proxy *proxy = nullptr;
        spa_hook listener{};
        bool linked = false;
    };

    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_registry *registry = nullptr;
    spa_hook registryListener{};
    spa_source *ticker = nullptr;
    std::vector<std::unique_ptr<Source>> sources;
    std::map<quint32, std::unique_ptr<Consumer>> consumers;
    std::vector<pw_proxy *> links;

    Source *sourceOf(quint32 node) {
        // Ids come back into use: a removed source is no longer the node.
        for (auto &s : sources)
            if (s->stream && !s->ended && s->node == node)
                return s.get();
        return nullptr;
    }

    static void onState(void *data, pw_stream_state, pw_stream_state state, const char *) {
        auto *s = static_cast<Source *>(data);
        if (state == PW_STREAM_STATE_ERROR)
            s->failed = true;
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
            s->node = pw_stream_get_node_id(s->stream);
        // As Mutter does: a frame as the cast starts streaming to a reader, on a screen that
        // does not change the only one.
        if (state == PW_STREAM_STATE_STREAMING && s->staticScreen) {
            if (s->lostLinks > 0)
                --s->lostLinks;
            else
                s->framesOwed = 1;
        }
        pw_thread_loop_signal(s->owner->loop, false);
    }

    static void onParam(void *data, uint32_t id, const spa_pod *param) {
        auto *s = static_cast<Source *>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        std::array<uint8_t, 512> buffer{};
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer.data(), uint32_t(buffer.size()));
        const int stride = s->picture.width() * 4;
        const spa_pod *params[] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * s->picture.height()), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
        pw_stream_update_params(s->stream, params, 1);
    }

    static void onProcess(void *data) {
        auto *s = static_cast<Source *>(data);
        if (s->staticScreen && s->framesOwed == 0)
            return;
        pw_buffer *b = pw_stream_dequeue_buffer(s->stream);
        if (!b)
            return;
        spa_data &plane = b->buffer->datas[0];
        const int stride = s->picture.width() * 4;
        const uint32_t size = uint32_t(stride * s->picture.height());
        if (plane.data && plane.maxsize >= size) {
            auto *out = static_cast<uchar *>(plane.data);
            if (s->blankFrames != 0) {
                std::memset(out, 0, size);
                if (s->blankFrames > 0)
                    --s->blankFrames;
            } else {
                // RGB32 in memory is B, G, R, 0xff: the BGRx the stream announces.
                for (int y = 0; y < s->picture.height(); ++y)
                    std::memcpy(out + y * stride, s->picture.constScanLine(y), size_t(stride));
                ++s->picturesSent;
                if (s->staticScreen)
                    --s->framesOwed;
            }
            plane.chunk->offset = 0;
            plane.chunk->size = size;
            plane.chunk->stride = stride;
        }
        pw_stream_queue_buffer(s->stream, b);
    }

    static void onTick(void *data, uint64_t) {
        auto *self = static_cast<Private *>(data);
        for (auto &s : self->sources) {
            if (!s->stream)
                continue;
            // A trigger queues work that refers to the stream: an ended stream is freed only a
            // tick after its last trigger, once that work has run.
            if (s->ended) {
                if (++s->ticksSinceEnd > 1)
                    self->destroySource(*s);
            } else if (s->links > 0 && (!s->staticScreen || s->framesOwed > 0)) {
                pw_stream_trigger_process(s->stream);
            }
        }
    }

    // The node goes at once (consumers see it leave); the stream object a little later.
    void endSource(Source &s) {
        if (!s.stream || s.ended)
            return;
        s.ended = true;
        pw_stream_disconnect(s.stream);
    }

    // Links a consumer to the node it asked for, once its properties say which.
    static void onNodeInfo(void *data, const pw_node_info *info) {
        auto *c = static_cast<Consumer *>(data);
        if (c->linked || !info->props)
            return;
        const char *target = spa_dict_lookup(info->props, PW_KEY_TARGET_OBJECT);
        if (!target)
            target = spa_dict_lookup(info->props, "node.target");
        if (!target)
            return;
        Source *s = c->owner->sourceOf(quint32(std::strtoul(target, nullptr, 10)));
        if (!s)
            return;
        c->linked = true;
        const QByteArray output = QByteArray::number(s->node);
        const QByteArray input = QByteArray::number(c->id);
        pw_properties *props = pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, output.constData(),
                                                 PW_KEY_LINK_INPUT_NODE, input.constData(), nullptr);
        auto *link = static_cast<pw_proxy *>(pw_core_create_object(
            c->owner->core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        if (link) {
            c->owner->links.push_back(link);
            ++s->links;
        }
        pw_thread_loop_signal(c->owner->loop, false);
    }

    static void onGlobal(void *data, uint32_t id, uint32_t, const char *type, uint32_t,
                         const spa_dict *props) {
        auto *self = static_cast<Private *>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props)
            return;
        const char *mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (!mediaClass || std::strcmp(mediaClass, "Stream/Input/Video") != 0)
            return;
        auto c = std::make_unique<Consumer>();
        c->owner = self;
        c->id = id;
        c->proxy = static_cast<pw_proxy *>(
            pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        static const pw_node_events nodeEvents = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.info = &Private::onNodeInfo;
            return e;
        }();
        pw_node_add_listener(reinterpret_cast<pw_node *>(c->proxy), &c->listener, &nodeEvents, c.get());
        self->consumers[id] = std::move(c);
    }

    static void onGlobalRemove(void *data, uint32_t id) {
        auto *self = static_cast<Private *>(data);
        auto it = self->consumers.find(id);
        if (it == self->consumers.end())
            return;
        spa_hook_remove(&it->second->listener);
        pw_proxy_destroy(it->second->proxy);
        self->consumers.erase(it);
    }

    void destroySource(Source &s) {
        if (!s.stream)
            return;
        spa_hook_remove(&s.listener);
        pw_stream_destroy(s.stream);
        s.stream = nullptr;
    }
};

PipeWireTestSource::PipeWireTestSource(const QString &socketPath) : d(std::make_unique<Private>()) {
    pw_init(nullptr, nullptr);
    d->loop = pw_thread_loop_new("test-source", nullptr);
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0);
    pw_thread_loop_lock(d->loop);
    pw_thread_loop_start(d->loop);
    const QByteArray remote = QFile::encodeName(socketPath);
    d->core =
        pw_context_connect(d->context, pw_properties_new(PW_KEY_REMOTE_NAME, remote.constData(), nullptr), 0);
    if (d->core) {
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = &Private::onGlobal;
            e.global_remove = &Private::onGlobalRemove;
            return e;
        }();
        d->registry = pw_core_get_registry(d->core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(d->registry, &d->registryListener, &registryEvents, d.get());
        // Frames go out at 50 a second, as a compositor sends them while the screen changes.
        d->ticker = pw_loop_add_timer(pw_thread_loop_get_loop(d->loop), &Private::onTick, d.get());
        timespec period{0, 20'000'000};
        pw_loop_update_timer(pw_thread_loop_get_loop(d->loop), d->ticker, &period, &period, false);
    }
    pw_thread_loop_unlock(d->loop);
}

PipeWireTestSource::~PipeWireTestSource() {
    pw_thread_loop_lock(d->loop);
    if (d->ticker)
        pw_loop_destroy_source(pw_thread_loop_get_loop(d->loop), d->ticker);
    pw_thread_loop_unlock(d->loop);
    // With the loop stopped nothing queued can run any more: everything may go.
    pw_thread_loop_stop(d->loop);
    for (auto &s : d->sources)
        d->destroySource(*s);
    for (auto &[id, c] : d->consumers) {
        spa_hook_remove(&c->listener);
        pw_proxy_destroy(c->proxy);
    }
    d->consumers.clear();
    for (pw_proxy *link : d->links)
        pw_proxy_destroy(link);
    if (d->registry) {
        spa_hook_remove(&d->registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(d->registry));
    }
    if (d->core)
        pw_core_disconnect(d->core);
    pw_context_destroy(d->context);
    pw_thread_loop_destroy(d->loop);
}

bool PipeWireTestSource::isConnected() const {
    return d->core != nullptr;
}

quint32 PipeWireTestSource::addSource(const QImage &picture, int blankFrames) {
    if (!d->core)
        return 0;
    pw_thread_loop_lock(d->loop);
    auto s = std::make_unique<Private::Source>();
    s->owner = d.get();
    s->picture = picture.convertToFormat(QImage::Format_RGB32);
    s->blankFrames = blankFrames;
    s->stream =
        pw_stream_new(d->core, "test-screen", pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &Private::onState;
        e.param_changed = &Private::onParam;
        e.process = &Private::onProcess;
        return e;
    }();
    pw_stream_add_listener(s->stream, &s->listener, &events, s.get());
    std::array<uint8_t, 512> buffer{};
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer.data(), uint32_t(buffer.size()));
    const spa_rectangle size = SPA_RECTANGLE(uint32_t(picture.width()), uint32_t(picture.height()));
    const spa_fraction rate = SPA_FRACTION(0, 1);
    const spa_pod *params[] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
    Private::Source *source = s.get();
    d->sources.push_back(std::move(s));
    pw_stream_connect(source->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    // The node id comes once the daemon has made the node.
    while (source->node == SPA_ID_INVALID && !source->failed) {
        if (pw_thread_loop_timed_wait(d->loop, 5) != 0)
            break;
    }
    const quint32 node = source->node == SPA_ID_INVALID ? 0 : source->node;
    pw_thread_loop_unlock(d->loop);
    return node;
}

void PipeWireTestSource::showPicture(quint32 node) {
    pw_thread_loop_lock(d->loop);
    if (Private::Source *s = d->sourceOf(node))
        s->blankFrames = 0;
    pw_thread_loop_unlock(d->loop);
}

void PipeWireTestSource::makeStatic(quint32 node, int lostLinks) {
    pw_thread_loop_lock(d->loop);
    if (Private::Source *s = d->sourceOf(node)) {
        s->staticScreen = true;
        s->lostLinks = lostLinks;
    }
    pw_thread_loop_unlock(d->loop);
}

void PipeWireTestSource::removeSource(quint32 node) {
    pw_thread_loop_lock(d->loop);
    if (Private::Source *s = d->sourceOf(node))
        d->endSource(*s);
    pw_thread_loop_unlock(d->loop);
}

void PipeWireTestSource::removeAll() {
    pw_thread_loop_lock(d->loop);
    for (auto &s : d->sources)
        d->endSource(*s);
    pw_thread_loop_unlock(d->loop);
}

int PipeWireTestSource::linksTo(quint32 node) const {
    pw_thread_loop_lock(d->loop);
    const Private::Source *s = d->sourceOf(node);
    const int links = s ? s->links : 0;
    pw_thread_loop_unlock(d->loop);
    return links;
}

int PipeWireTestSource::picturesSent(quint32 node) const {
    pw_thread_loop_lock(d->loop);
    const Private::Source *s = d->sourceOf(node);
    const int sent = s ? s->picturesSent : 0;
    pw_thread_loop_unlock(d->loop);
    return sent;
}
