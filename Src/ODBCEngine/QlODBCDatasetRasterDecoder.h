// Stored blocks of an ODBC raster decoded on helper threads while the rows
// after them are read (internal to the raster files).
#pragma once

#include "ODBCEngine/QlODBCDatasetRaster.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Qel {

// Stored blocks decoded on helper threads while the caller reads the next
// rows: a helper starts whenever a block waits and every helper is busy, up
// to kMaxEncodeThreads.
class QlODBCDatasetRaster::Decoder {
public:
    explicit Decoder(QlODBCDatasetRaster& raster)
        : m_raster(raster), m_codec(raster.GetCodecType()), m_limit(static_cast<size_t>(raster.GetStoredBlockLimit()))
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
    // The block of a row ReadStored hands on: its bytes (or base64 text)
    // are taken from the read buffer (not copied) and decoded on a helper;
    // NULL or bad values wait for Finish.
    void Take(QlImgBlock* block, const Stored& stored)
    {
        m_jobs.emplace_back();
        Job& job = m_jobs.back();
        job.block = block;
        job.stored = stored;
        if (stored.isNull || stored.bad || !stored.data || stored.length == 0)
            return;
        // The block's memory is sized on this thread, as DecodeBlocks does
        // (cleared unless the codec writes every byte, while the length of a
        // text's bytes is not known yet).
        m_raster.SizeForDecode(block, stored.base64 ? 0 : static_cast<int>(stored.length), m_codec);
        const size_t room = m_raster.m_readBuffer.size();
        job.bytes.swap(m_raster.m_readBuffer);
        m_raster.m_readBuffer.resize(room);
        job.queued = true;
        std::unique_lock<std::mutex> lock(m_lock);
        m_waiting.push_back(&job);
        if (m_idle == 0 && m_threads.size() < m_most) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                m_most = static_cast<unsigned int>(m_threads.size());  // Finish decodes the rest
            }
        }
        lock.unlock();
        m_wake.notify_one();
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
    // What waits is decoded on the calling thread too; the helpers end.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        Work();
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_done || !m_waiting.empty(); });
            --m_idle;
            if (m_waiting.empty())
                return;
            Job* job = m_waiting.front();
            m_waiting.pop_front();
            lock.unlock();
            Decode(*job);
            std::vector<unsigned char>().swap(job->bytes);
            lock.lock();
        }
    }

    void Decode(Job& job) const
    {
        const unsigned char* data = job.stored.data;
        job.length = job.stored.length;
        std::vector<unsigned char> bytes;
        if (job.stored.base64) {
            bytes.resize(job.length / 4 * 3 + 3);
            job.bad = !QlODBCCursor::Base64ToBytes(reinterpret_cast<const char*>(data), job.stored.length,
                                                   bytes.data(), job.length) ||
                      job.length > m_limit;
            if (job.bad || job.length == 0) {
                job.length = 0;
                return;
            }
            data = bytes.data();
        }
        job.decoded = m_raster.DecodeInto(job.block, data, static_cast<int>(job.length), m_codec);
    }

    QlODBCDatasetRaster& m_raster;
    const QlDataCodec::CodecType m_codec;
    const size_t m_limit;
    std::deque<Job> m_jobs;  // the calling thread's only
    unsigned int m_most = 1;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job*> m_waiting;
    std::vector<std::thread> m_threads;
    unsigned int m_idle = 0;
    bool m_done = false;
};

}  // namespace Qel
