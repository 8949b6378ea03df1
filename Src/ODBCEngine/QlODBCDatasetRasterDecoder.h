// Stored blocks of an ODBC raster decoded on helper threads while the rows
// after them are read, and what a raster keeps for such reads (internal to
// the raster files).
#pragma once

#include "ODBCEngine/QlODBCDatasetRaster.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace Qel {

// What a raster keeps for its reads of many blocks, made at the first such
// read and ended by Close: threads that read parts of a range and decode
// blocks, the side connections that read parts beside the data source's
// own (made like it), and spare read buffers.
class QlODBCDatasetRaster::Helpers {
public:
    // The parts of a range, one of them on the data source's connection,
    // and the fewest blocks of a part.
    static constexpr int kParts = 4;
    static constexpr int kLeastBlocks = 2;
    static constexpr unsigned int kMostThreads = kParts - 1 + kMaxEncodeThreads;

    Helpers() = default;
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    // Waits for the threads, which have nothing left to do, and ends the
    // side connections.
    ~Helpers()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
        for (int i = 0; i < kParts - 1; ++i)
            Disconnect(i);
    }
    // Runs job on a kept thread, starting one where every kept one is busy
    // and fewer than kMostThreads run; false (job not taken) when there is
    // no thread and none could start.
    bool Run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_jobs.push_back(std::move(job));
        if (m_jobs.size() > m_idle && m_threads.size() < kMostThreads) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                if (m_threads.empty()) {
                    m_jobs.pop_back();
                    return false;
                }
            }
        }
        lock.unlock();
        m_wake.notify_one();
        return true;
    }
    // A spare buffer (empty when there is none), and one given back.
    std::vector<unsigned char> TakeSpare()
    {
        std::vector<unsigned char> spare;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_spare.empty()) {
            spare.swap(m_spare.back());
            m_spare.pop_back();
        }
        return spare;
    }
    void GiveSpare(std::vector<unsigned char>& buffer)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_spare.size() < kMostSpares) {
            m_spare.emplace_back();
            m_spare.back().swap(buffer);
        }
    }

    // Side connection i connected, where the process holds fewer than
    // kMostSideConnections of all rasters (a server has only so many);
    // false leaves its part to the data source's connection.
    bool Connect(int i, QlODBCConnection& like)
    {
        QlODBCConnection& side = connections[i];
        if (side.IsConnected())
            return true;
        if (SideConnections().fetch_add(1) >= kMostSideConnections) {
            --SideConnections();
            return false;
        }
        if (side.ConnectLike(like))
            return true;
        --SideConnections();
        refused = true;
        return false;
    }
    void Disconnect(int i)
    {
        if (connections[i].IsConnected()) {
            connections[i].DisConnect();
            --SideConnections();
        }
    }

    // One read in parts at a time.
    std::mutex reading;
    QlODBCConnection connections[kParts - 1];
    std::vector<unsigned char> buffers[kParts - 1];
    // A connect failed: no more reads in parts.
    std::atomic<bool> refused{false};

private:
    static constexpr size_t kMostSpares = 2 * kMostThreads;
    // Side connections of every raster of the process at most.
    static constexpr int kMostSideConnections = 12;
    static std::atomic<int>& SideConnections()
    {
        static std::atomic<int> count{0};
        return count;
    }
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_done || !m_jobs.empty(); });
            --m_idle;
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::vector<std::vector<unsigned char>> m_spare;
    size_t m_idle = 0;
    bool m_done = false;
};

// Stored blocks decoded on the helpers' threads while the caller reads the
// next rows: up to kMaxEncodeThreads blocks at once.
class QlODBCDatasetRaster::Decoder {
public:
    Decoder(QlODBCDatasetRaster& raster, Helpers& helpers)
        : m_raster(raster), m_helpers(helpers), m_codec(raster.GetCodecType()),
          m_limit(static_cast<size_t>(raster.GetStoredBlockLimit()))
    {
        m_most = std::min(std::max(1u, std::thread::hardware_concurrency()), kMaxEncodeThreads);
    }
    // Blocks taken and not handed on by Finish are deleted.
    ~Decoder()
    {
        Stop();
        for (Job& job : m_jobs)
            delete job.block;
    }
    // The block of a row ReadStored hands on, on any reading thread: its
    // bytes (or base64 text) are taken from the reader's buffer (not
    // copied; the reader gets a spare buffer) and decoded on a helper; NULL
    // or bad values wait for Finish.
    void Take(QlImgBlock* block, const Stored& stored)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_jobs.emplace_back();
        Job& job = m_jobs.back();
        job.block = block;
        job.stored = stored;
        if (stored.isNull || stored.bad || !stored.data || stored.length == 0 || !stored.buffer)
            return;
        lock.unlock();
        // The block's memory is sized on this thread, as DecodeBlocks does
        // (cleared unless the codec writes every byte, while the length of a
        // text's bytes is not known yet).
        m_raster.SizeForDecode(block, stored.base64 ? 0 : static_cast<int>(stored.length), m_codec);
        const size_t room = stored.buffer->size();
        job.bytes.swap(*stored.buffer);
        *stored.buffer = m_helpers.TakeSpare();
        if (stored.buffer->size() < room)
            stored.buffer->resize(room);
        job.queued = true;
        lock.lock();
        m_waiting.push_back(&job);
        if (m_running < m_most) {
            ++m_running;
            lock.unlock();
            if (!m_helpers.Run([this] { Work(); })) {
                lock.lock();
                --m_running;  // Finish decodes the rest
                m_most = 0;
            }
        }
    }
    // Every block taken, in the order taken, filled as FillBlock does and
    // handed to done.
    void Finish(const std::function<void(QlImgBlock*, const Stored&)>& done)
    {
        Stop();
        for (Job& job : m_jobs) {
            if (job.queued) {
                // A text that is no base64 or longer than the limit is bad;
                // one of no bytes empty.
                job.stored.bad = job.bad;
                job.stored.length = job.length;
                // Another writer may have stored a larger block: the next
                // reads start with room for it.
                if (job.length > static_cast<size_t>(std::max(m_raster.m_nMaxBlockSize, 0)))
                    m_raster.m_nMaxBlockSize = static_cast<int>(job.length);
            }
            m_raster.FillBlock(job.block, job.stored, true, job.queued ? job.decoded : -1);
            done(job.block, job.stored);
        }
        m_jobs.clear();
    }

private:
    struct Job {
        QlImgBlock* block = nullptr;
        Stored stored;
        std::vector<unsigned char> bytes;
        bool queued = false;
        bool bad = false;
        size_t length = 0;  // of the stored bytes
        unsigned char decoded = 0;
    };
    // What waits is decoded on the calling thread too, then the helpers'
    // work is waited for.
    void Stop()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_running;
        lock.unlock();
        Work();
        lock.lock();
        m_ended.wait(lock, [this] { return m_running == 0; });
    }
    // Decodes what waits, then ends (one of m_running).
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_waiting.empty()) {
            Job* job = m_waiting.front();
            m_waiting.pop_front();
            lock.unlock();
            try {
                Decode(*job);
            } catch (...) {
                // No memory for the block: it loads empty after its record.
                job->bad = true;
                job->length = 0;
            }
            // The bytes' buffer serves a later block of a reader.
            m_helpers.GiveSpare(job->bytes);
            std::vector<unsigned char>().swap(job->bytes);
            lock.lock();
        }
        if (--m_running == 0)
            m_ended.notify_all();
    }

    void Decode(Job& job)
    {
        const unsigned char* data = job.stored.data;
        job.length = job.stored.length;
        if (!job.stored.base64) {
            job.decoded = m_raster.DecodeInto(job.block, data, static_cast<int>(job.length), m_codec);
            return;
        }
        std::vector<unsigned char> bytes = m_helpers.TakeSpare();
        if (bytes.size() < job.length / 4 * 3 + 3)
            bytes.resize(job.length / 4 * 3 + 3);
        job.bad = !QlODBCCursor::Base64ToBytes(reinterpret_cast<const char*>(data), job.stored.length, bytes.data(),
                                               job.length) ||
                  job.length > m_limit;
        if (job.bad || job.length == 0)
            job.length = 0;
        else
            job.decoded = m_raster.DecodeInto(job.block, bytes.data(), static_cast<int>(job.length), m_codec);
        m_helpers.GiveSpare(bytes);
    }

    QlODBCDatasetRaster& m_raster;
    Helpers& m_helpers;
    const QlDataCodec::CodecType m_codec;
    const size_t m_limit;
    std::deque<Job> m_jobs;  // Finish's alone once the reads are over
    unsigned int m_most = 1;
    std::mutex m_lock;
    std::condition_variable m_ended;
    std::deque<Job*> m_waiting;
    unsigned int m_running = 0;
};

}  // namespace Qel
