/*
 * Drives the job queue of VnaAsyncConfigurator by hand on the test thread, with no worker started.
 * A test queues jobs through enqueueTask() or straight into taskQueue, takes them out as a batch,
 * and then runs, puts back or releases that batch as the worker would. What happened to a job is
 * read from its future: a value, an exception, or a broken promise if it was dropped unrun. The
 * last two tests use ScpiTaskQueue alone, with tasks that do nothing, to check its order, names
 * and sequence numbers.
 */
#include "device/vnaasyncconfigurator.h"

#include <QtTest>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

// Exposes the worker's side of the queue, so jobs can be driven without a session.
class Probe : public VnaAsyncConfigurator
{
public:
    Probe() : VnaAsyncConfigurator(true) {}

    using VnaAsyncConfigurator::putBackJobs;
    using VnaAsyncConfigurator::releaseJobBatch;
    using VnaAsyncConfigurator::runNextJob;
    using VnaAsyncConfigurator::takeJobBatch;

    // Unnamed jobs appear as "-", so a comparison also shows their place in the queue.
    QStringList queuedNames()
    {
        std::scoped_lock lock(stateMutex);
        QStringList names;
        for (const auto &job : taskQueue.jobs)
            names << (job->name() ? QString::fromLatin1(job->name()) : QStringLiteral("-"));
        return names;
    }

    std::vector<quint64> queuedSequences()
    {
        std::scoped_lock lock(stateMutex);
        std::vector<quint64> sequences;
        for (const auto &job : taskQueue.jobs)
            sequences.push_back(job->sequence);
        return sequences;
    }

    // Queued the way the sweep setters queue their apply job.
    std::pair<std::future<void>, ScpiTaskQueue::EnqueueResult> queueApplyProfile()
    {
        // The future has to be taken before the task is moved into the queue; afterwards the local
        // task is empty.
        std::packaged_task<void(vna_device *)> task([](vna_device *) {});
        std::future<void> future = task.get_future();
        std::scoped_lock lock(stateMutex);
        auto result = taskQueue.enqueueReplacing(
            std::make_unique<FunctionTask<void>>(std::move(task), ApplyProfileJobName));
        return {std::move(future), result};
    }

    quint32 frontKind()
    {
        std::scoped_lock lock(stateMutex);
        // 99 stands for an empty queue, so a missing job fails the comparison instead of reading
        // front() of an empty container.
        return taskQueue.jobs.empty() ? 99u : taskQueue.jobs.front()->kind;
    }
};

struct NamedTask : ScpiScheduledTask
{
    // Keeps the pointer and not the text, so the caller must keep the characters alive as long as
    // the task.
    explicit NamedTask(const char *n) : taskName(n) {}
    void run(vna_device *) override {}
    const char *name() const override { return taskName; }
    const char *taskName;
};

// The storage owns the bytes the task names point into and must outlive the returned queue. Each
// queue built here counts its sequence numbers from 1 by itself.
ScpiTaskQueue queueOf(const QStringList &names, std::vector<QByteArray> &storage)
{
    ScpiTaskQueue queue;
    for (const QString &name : names) {
        storage.push_back(name.toLatin1());
        queue.enqueue(std::make_unique<NamedTask>(storage.back().constData()), 2, nullptr,
                      ScpiTaskQueue::EnqueuePolicy::AppendOnly);
    }
    return queue;
}

QStringList namesOf(const ScpiTaskQueue &queue)
{
    QStringList names;
    for (const auto &job : queue.jobs)
        names << QString::fromLatin1(job->name());
    return names;
}

// Does not wait: a future that is not ready counts as not broken. get() uses the future up, so it
// can be asked only once, and an exception of another type passes through to the test.
template <typename R> bool isBroken(std::future<R> &future)
{
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    try {
        future.get();
    } catch (const std::future_error &error) {
        return error.code() == std::future_errc::broken_promise;
    }
    return false;
}

} // namespace

class TestJobQueue : public QObject
{
    Q_OBJECT

private slots:
    void sameNameWaitingIsReplaced()
    {
        Probe probe;
        auto first = probe.enqueueTask([](vna_device *) {}, "preset");
        auto unnamed = probe.enqueueTask([](vna_device *) { return 7; });
        auto second = probe.enqueueTask([](vna_device *) {}, "preset");
        QVERIFY(first.second && unnamed.second && second.second);

        // Replacing destroys the waiting packaged task unrun, and that puts broken_promise into
        // its future. Of jobs 1, 2 and 3 the third pushes out the first, which leaves 2 and 3.
        QVERIFY(isBroken(first.first));
        QCOMPARE(probe.queuedNames(), (QStringList{"-", "preset"}));
        // Sequence numbers start at 1 and are never handed out twice.
        QCOMPARE(probe.queuedSequences(), (std::vector<quint64>{2, 3}));
    }

    void nameInFlightIsRefusedUntilItRan()
    {
        Probe probe;
        auto first = probe.enqueueTask([](vna_device *) {}, "preset");
        ScpiTaskQueue batch = probe.takeJobBatch();

        // Refused even though the taken job has not started yet.
        auto refused = probe.enqueueTask([](vna_device *) {}, "preset");
        QVERIFY(!refused.second);
        // A refusal comes with an invalid future, so callers have to look at the flag before they
        // call get().
        QVERIFY(!refused.first.valid());
        QVERIFY(probe.queuedNames().isEmpty());

        // A name held by a job that goes back to the queue stays in flight until it runs.
        probe.putBackJobs(std::move(batch));
        QVERIFY(!probe.enqueueTask([](vna_device *) {}, "preset").second);

        batch = probe.takeJobBatch();
        // Each call runs one job; false means the batch was already empty.
        QVERIFY(probe.runNextJob(batch, nullptr));
        QVERIFY(!probe.runNextJob(batch, nullptr));
        // The job kept its promise on its way back through the queue, so the future from the first
        // submission still completes.
        first.first.get();
        QVERIFY(probe.enqueueTask([](vna_device *) {}, "preset").second);
    }

    void releasedBatchClearsItsNames()
    {
        Probe probe;
        auto job = probe.enqueueTask([](vna_device *) {}, "refresh_reference_config");
        ScpiTaskQueue batch = probe.takeJobBatch();
        // Frees the names while the batch still owns the job, so the next submission is accepted
        // before the old job is gone.
        probe.releaseJobBatch(batch);
        QVERIFY(probe.enqueueTask([](vna_device *) {}, "refresh_reference_config").second);
        batch = ScpiTaskQueue(); // dropped unrun
        QVERIFY(isBroken(job.first));
    }

    void applyProfileIsReplacedNeverRefused()
    {
        Probe probe;
        // The four submissions of this test get the numbers 1 to 4: the older copy, the unnamed
        // job, the newer copy, and the one queued after the batch was taken.
        auto older = probe.queueApplyProfile();
        QVERIFY(older.second.accepted);
        QCOMPARE(probe.frontKind(), ScpiScheduledTask::KindApplyProfile);
        probe.enqueueTask([](vna_device *) {});
        auto newer = probe.queueApplyProfile();
        QVERIFY(isBroken(older.first));
        // The newer copy goes to the back, not into the place of the old one.
        QCOMPARE(probe.queuedNames(), (QStringList{"-", "apply_profile"}));

        ScpiTaskQueue batch = probe.takeJobBatch();
        // The batch holds a job of the same name, which would make enqueueTask() refuse. This path
        // accepts it, and the taken copy stays in the batch.
        auto whileRunning = probe.queueApplyProfile();
        QVERIFY(whileRunning.second.accepted);
        QCOMPARE(probe.queuedNames(), QStringList{"apply_profile"});
        QCOMPARE(whileRunning.second.sequence, quint64(4));
    }

    void unnamedJobsAreNeverMerged()
    {
        Probe probe;
        std::vector<std::future<int>> futures;
        for (int i = 0; i < 3; ++i) {
            auto submitted = probe.enqueueTask([i](vna_device *) { return i; });
            QVERIFY(submitted.second);
            futures.push_back(std::move(submitted.first));
        }
        ScpiTaskQueue batch = probe.takeJobBatch();
        // The loop has no body because the call itself runs the job; it ends when the batch is
        // empty.
        while (probe.runNextJob(batch, nullptr)) {
        }
        for (int i = 0; i < 3; ++i)
            QCOMPARE(futures[i].get(), i);
    }

    void jobsRunWithTheDeviceAndExceptionsReachTheFuture()
    {
        Probe probe;
        alignas(8) char storage[8] = {};
        // Only the address matters: the jobs pass the pointer on and never read through it, so
        // eight aligned bytes can stand for a device.
        auto *device = reinterpret_cast<vna_device *>(storage);
        auto failing = probe.enqueueTask([](vna_device *) -> QString { throw std::runtime_error("lost"); });
        auto seen = probe.enqueueTask([](vna_device *d) { return d; });

        ScpiTaskQueue batch = probe.takeJobBatch();
        // True although this job throws: the exception is stored in its future and does not leave
        // runNextJob(), so the next job still runs.
        QVERIFY(probe.runNextJob(batch, device));
        QVERIFY(probe.runNextJob(batch, device));
        QVERIFY_EXCEPTION_THROWN(failing.first.get(), std::runtime_error);
        QCOMPARE(seen.first.get(), device);
    }

    void destroyedConfiguratorBreaksWaitingJobs()
    {
        // Declared outside the inner block so that it outlives the configurator, whose destruction
        // must break it.
        std::future<bool> future;
        {
            Probe probe;
            auto submitted = probe.enqueueTask([](vna_device *) { return true; }, "firmware_update");
            QVERIFY(submitted.second);
            future = std::move(submitted.first);
        }
        QVERIFY(isBroken(future));
    }

    void concurrentSubmittersGetDistinctSequences()
    {
        Probe probe;
        constexpr int threads = 4;
        constexpr int perThread = 200;
        std::vector<std::thread> submitters;
        for (int t = 0; t < threads; ++t) {
            // The reference to the probe is good only because every thread is joined before the
            // probe goes out of scope.
            submitters.emplace_back([&probe] {
                for (int i = 0; i < perThread; ++i)
                    probe.enqueueTask([](vna_device *) {});
            });
        }
        for (std::thread &thread : submitters)
            thread.join();
        const std::vector<quint64> sequences = probe.queuedSequences();
        QCOMPARE(sequences.size(), std::size_t(threads * perThread));
        const std::set<quint64> distinct(sequences.begin(), sequences.end());
        QCOMPARE(distinct.size(), sequences.size());
        // 800 distinct numbers counted from 1 with 800 as the largest leave no gap, so no number
        // was skipped or lost.
        QCOMPARE(*distinct.rbegin(), quint64(threads * perThread));
    }

    void putBackFront_data()
    {
        QTest::addColumn<QStringList>("rest");
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty rest") << QStringList{} << QStringList{"J3"} << QStringList{"J3"};
        QTest::newRow("ahead of queued")
            << QStringList{"J1", "J2"} << QStringList{"J3"} << QStringList{"J1", "J2", "J3"};
        QTest::newRow("onto empty") << QStringList{"J1"} << QStringList{} << QStringList{"J1"};
    }

    void putBackFront()
    {
        QFETCH(QStringList, rest);
        QFETCH(QStringList, queued);
        QFETCH(QStringList, expected);
        std::vector<QByteArray> storage;
        storage.reserve(16);
        ScpiTaskQueue restQueue = queueOf(rest, storage);
        ScpiTaskQueue queue = queueOf(queued, storage);
        std::vector<quint64> before;
        // Noted beforehand, since the queue is moved from below.
        for (const auto &job : restQueue.jobs)
            before.push_back(job->sequence);

        queue.putBackFront(std::move(restQueue));
        QCOMPARE(namesOf(queue), expected);
        QVERIFY(restQueue.empty());
        // The jobs put back come first, so index i in the joined queue is index i of the old rest,
        // and each must keep its number.
        for (std::size_t i = 0; i < before.size(); ++i)
            QCOMPARE(queue.jobs[i]->sequence, before[i]);
    }

    void queuePrimitives()
    {
        ScpiTaskQueue queue;
        // A null task is refused and uses up no sequence number.
        QVERIFY(!queue.enqueue(nullptr, 2, "preset", ScpiTaskQueue::EnqueuePolicy::ReplaceNamed).accepted);
        QCOMPARE(queue.nextSequence, quint64(1));

        queue.enqueue(std::make_unique<NamedTask>(nullptr), 2, nullptr,
                      ScpiTaskQueue::EnqueuePolicy::AppendOnly);
        // An unnamed job is waiting, yet a null name matches nothing.
        QVERIFY(!queue.contains(nullptr));

        // Names compare by text, not by address.
        const QByteArray copy("preset");
        queue.enqueue(std::make_unique<NamedTask>("preset"), 2, "preset",
                      ScpiTaskQueue::EnqueuePolicy::AppendOnly);
        QVERIFY(queue.contains(copy.constData()));
        // The named job had number 2 and is replaced by number 3 with kind 1; together with the
        // unnamed job that leaves two.
        auto replaced = queue.enqueue(std::make_unique<NamedTask>("preset"), 1, copy.constData(),
                                      ScpiTaskQueue::EnqueuePolicy::ReplaceNamed);
        QCOMPARE(replaced.sequence, quint64(3));
        QCOMPARE(queue.size(), std::size_t(2));
        QCOMPARE(queue.jobs.back()->kind, quint32(1));

        // An unnamed task is only appended.
        queue.enqueueReplacing(std::make_unique<NamedTask>(nullptr));
        QCOMPARE(queue.size(), std::size_t(3));

        // Emptying the queue does not restart the numbering: four jobs were queued so far, so the
        // next one gets 5.
        ScpiTaskQueue taken = queue.takeAll();
        QVERIFY(queue.empty());
        QCOMPARE(taken.size(), std::size_t(3));
        QCOMPARE(queue
                     .enqueue(std::make_unique<NamedTask>(nullptr), 2, nullptr,
                              ScpiTaskQueue::EnqueuePolicy::AppendOnly)
                     .sequence,
                 quint64(5));
    }
};

// Runs with a core application only, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestJobQueue)
#include "tst_jobqueue.moc"
