#include "messaging/gateway/GatewayPool.h"

#include "messaging/gateway/GatewayHttp.h"

#include <algorithm>

using namespace Qt::StringLiterals;

struct TGatewayPool::Slot
{
    CURL* handle = nullptr;
    gateway_http::Post post;
    QByteArray response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    quint64 task = 0;
    quint64 tag = 0;
    bool busy = false;
    // Time this request has had while the pool was driving the transfers:
    // time spent elsewhere on this thread does not count against it.
    std::chrono::nanoseconds waited{0};

    ~Slot() { curl_easy_cleanup(handle); }
};

namespace {
CURLM* multi(void* m) { return static_cast<CURLM*>(m); }

GatewayTransportError openFailure(CURLcode code)
{
    return GatewayTransportError(GatewayStage::OpenClient, code, QString::fromUtf8(curl_easy_strerror(code)),
                                 QString());
}
} // namespace

TGatewayPool::TGatewayPool(TGatewaySettings settings, int capacity) : m_settings(std::move(settings))
{
    gateway_http::ensureGlobalInit();
    m_multi = curl_multi_init();
    if (!m_multi)
        throw openFailure(CURLE_FAILED_INIT);
    try {
        m_headers = gateway_http::newHeaders();
        capacity = std::max(1, capacity);
        for (int i = 0; i < capacity; ++i) {
            auto slot = std::make_unique<Slot>();
            slot->handle = curl_easy_init();
            if (!slot->handle)
                throw openFailure(CURLE_FAILED_INIT);
            m_slots.push_back(std::move(slot));
        }
    } catch (...) {
        m_slots.clear();
        curl_slist_free_all(static_cast<curl_slist*>(m_headers));
        curl_multi_cleanup(multi(m_multi));
        throw;
    }
    // HTTP/2 servers get the requests multiplexed on one connection; HTTP/1.1
    // servers get one kept connection per request in flight, and no more.
    curl_multi_setopt(multi(m_multi), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi(m_multi), CURLMOPT_MAXCONNECTS, static_cast<long>(capacity));
    curl_multi_setopt(multi(m_multi), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(capacity));
}

TGatewayPool::~TGatewayPool()
{
    for (const auto& slot : m_slots)
        if (slot->busy)
            curl_multi_remove_handle(multi(m_multi), slot->handle);
    m_slots.clear();
    curl_multi_cleanup(multi(m_multi));
    curl_slist_free_all(static_cast<curl_slist*>(m_headers));
}

void TGatewayPool::Start(quint64 tag, const QString& PhoneNr, const QString& Body)
{
    Launch(tag, gateway_http::Post::of(m_settings, m_settings.MessagesPath(),
                                       TBaseSMSGateway::BuildFormBody(
                                           TBaseSMSGateway::MessageParams(PhoneNr, m_settings.App.Name(), Body))));
}

void TGatewayPool::Start(quint64 tag, const QString& PhoneNr, const QString& Body, const QStringList& extra)
{
    Launch(tag, gateway_http::Post::of(m_settings, m_settings.MessagesPath(),
                                       TBaseSMSGateway::BuildFormBody(
                                           TBaseSMSGateway::MessageParams(PhoneNr, m_settings.App.Name(), Body) + extra)));
}

void TGatewayPool::StartForm(quint64 tag, const QString& accountPath, const QStringList& entries)
{
    Launch(tag, gateway_http::Post::of(m_settings, u"/2010-04-01/Accounts/"_s + m_settings.App.Key() + accountPath,
                                       TBaseSMSGateway::BuildFormBody(entries)));
}

void TGatewayPool::StartGet(quint64 tag, const QString& accountPathAndQuery)
{
    Launch(tag, gateway_http::Post::get(m_settings, u"/2010-04-01/Accounts/"_s + m_settings.App.Key() + accountPathAndQuery));
}

quint64 TGatewayPool::BeginTask()
{
    DropAll();
    return ++m_task;
}

void TGatewayPool::DropAll()
{
    // Removing a handle ends its transfer and forgets its finished message;
    // its connection is closed or kept by libcurl as it sees fit.
    for (const auto& slot : m_slots)
        if (slot->busy)
            Release(*slot);
}

void TGatewayPool::Launch(quint64 tag, gateway_http::Post post)
{
    const auto free = std::find_if(m_slots.begin(), m_slots.end(), [](const auto& s) { return !s->busy; });
    Q_ASSERT_X(free != m_slots.end(), "TGatewayPool::Start", "no room for another request");
    if (free == m_slots.end())
        throw openFailure(CURLE_FAILED_INIT);
    Slot& slot = **free;
    slot.post = std::move(post);
    slot.response.clear();
    slot.errorBuffer[0] = '\0';
    slot.task = m_task;
    slot.tag = tag;
    // The connections stay in the multi handle's cache across the reset.
    curl_easy_reset(slot.handle);
    CURLcode rc = gateway_http::configure(slot.handle, slot.post, static_cast<curl_slist*>(m_headers),
                                          &slot.response, slot.errorBuffer);
    // The whole request's time limit is kept here rather than by libcurl,
    // which counts the time this thread spends elsewhere (recording an
    // answer) and then fails requests that had no chance to go on, or whose
    // answer was already waiting to be read.
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(slot.handle, CURLOPT_TIMEOUT_MS, 0L);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(slot.handle, CURLOPT_PRIVATE, &slot);
    if (rc != CURLE_OK)
        throw GatewayTransportError(GatewayStage::CreateRequest, rc, QString::fromUtf8(curl_easy_strerror(rc)),
                                    QString::fromUtf8(slot.errorBuffer));
    const CURLMcode mc = curl_multi_add_handle(multi(m_multi), slot.handle);
    if (mc != CURLM_OK)
        throw GatewayTransportError(GatewayStage::CreateRequest, int(mc),
                                    QString::fromUtf8(curl_multi_strerror(mc)), QString());
    slot.busy = true;
    slot.waited = std::chrono::nanoseconds(0);
    ++m_inFlight;
}

QString TGatewayPool::Answer::ResultText() const { return TBaseSMSGateway::ResultText(Status, Body); }

std::vector<TGatewayPool::Answer> TGatewayPool::Collect()
{
    int running = 0;
    curl_multi_perform(multi(m_multi), &running);
    std::vector<Answer> answers;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi(m_multi), &queued)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL* h = msg->easy_handle;
        CURLcode rc = msg->data.result;
        Slot* slot = nullptr;
        curl_easy_getinfo(h, CURLINFO_PRIVATE, &slot);
        if (!slot || !slot->busy)
            continue;
        Answer a;
        a.Task = slot->task;
        a.Tag = slot->tag;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.Status);
        long connects = 0;
        curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
        m_connectionsOpened += connects;
        // As with one request at a time: a status that arrived counts even if
        // the rest of the body did not.
        if (a.Status > 0) {
            a.Body = slot->response;
            if (a.Status == 429)
                a.RetryAfter = gateway_http::retryAfter(h);
            a.Date = gateway_http::dateOf(h);
        } else {
            if (rc == CURLE_OK)
                rc = CURLE_WEIRD_SERVER_REPLY;
            a.Status = 0;
            a.Error = GatewayTransportError(gateway_http::stageOf(rc, h, slot->post.body.size()), rc,
                                            QString::fromUtf8(curl_easy_strerror(rc)),
                                            gateway_http::detailOf(slot->post, slot->errorBuffer));
        }
        Release(*slot);
        // Only the running task's answers: anything older was dropped with its task.
        if (a.Task == m_task)
            answers.push_back(std::move(a));
    }
    return answers;
}

std::vector<TGatewayPool::Answer> TGatewayPool::Overdue()
{
    std::vector<Answer> answers;
    for (const auto& slot : m_slots) {
        if (!slot->busy || slot->waited < m_settings.TotalTimeout)
            continue;
        const CURLcode rc = CURLE_OPERATION_TIMEDOUT;
        Answer a;
        a.Task = slot->task;
        a.Tag = slot->tag;
        a.Error = GatewayTransportError(gateway_http::stageOf(rc, slot->handle, slot->post.body.size()), rc,
                                        QString::fromUtf8(curl_easy_strerror(rc)),
                                        u"%1 ms 안에 응답이 없었습니다."_s.arg(m_settings.TotalTimeout.count()));
        Release(*slot);
        answers.push_back(std::move(a));
    }
    return answers;
}

void TGatewayPool::Release(Slot& slot)
{
    curl_multi_remove_handle(multi(m_multi), slot.handle);
    slot.busy = false;
    --m_inFlight;
}

std::vector<TGatewayPool::Answer> TGatewayPool::Wait(std::chrono::milliseconds timeout)
{
    const auto entered = std::chrono::steady_clock::now();
    std::vector<Answer> answers = Collect();
    if (answers.empty()) {
        // No longer than until the next request's time is up.
        for (const auto& slot : m_slots)
            if (slot->busy)
                timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(
                                                m_settings.TotalTimeout - slot->waited));
        int ready = 0;
        curl_multi_poll(multi(m_multi), nullptr, 0, int(std::clamp<qint64>(timeout.count(), 0, 60000)), &ready);
        answers = Collect();
    }
    // What is still in flight had this call's time; past their limit, after
    // everything that had come in was read above, they end with no answer.
    const auto spent = std::chrono::steady_clock::now() - entered;
    for (const auto& slot : m_slots)
        if (slot->busy)
            slot->waited += spent;
    for (Answer& a : Overdue())
        answers.push_back(std::move(a));
    return answers;
}

void TGatewayPool::Wakeup() { curl_multi_wakeup(multi(m_multi)); }
