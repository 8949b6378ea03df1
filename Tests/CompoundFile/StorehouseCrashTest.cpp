// A save interrupted at any of its writes: the child process doing the save
// is killed at that write, and the file still opens in the state before or
// after the save.
#include "CompoundFile/CompoundTestUtil.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace Qel;
using namespace CompoundTest;

namespace {

int g_killAt = 0;
int g_seen = 0;
bool KillingHook(QlFileDisk::HookOperation, long long, long long)
{
    if (g_seen++ == g_killAt)
        ::_exit(3);
    return true;
}

// The state every run starts from: several saves, so that free blocks and
// the old info file are there to be taken.
std::string Prepare(const std::string& path)
{
    QlStorehouse store;
    if (!store.Create(path.c_str(), 512))
        return "";
    QlFolder* root = store.GetRootFolder();
    QlFolder* datasets = nullptr;
    root->CreateFolder("Datasets", datasets);
    for (int i = 0; i < 40; ++i)
        Make(datasets, ("File" + std::to_string(i)).c_str(), Pattern(size_t(i) * 300, i));
    store.Save();
    for (int i = 0; i < 40; i += 3)
        datasets->RemoveElement(("File" + std::to_string(i)).c_str());
    store.Save();
    return Dump(store);
}

// The changes of the interrupted save: the info file grows over several blocks.
void Change(QlStorehouse& store)
{
    QlFolder* datasets = store.GetRootFolder()->GetSubFolder("Datasets");
    datasets->RemoveElement("File1");
    QlFolder* more = nullptr;
    datasets->CreateFolder("More", more);
    for (int i = 0; i < 60; ++i)
        Make(more, ("Extra" + std::to_string(i)).c_str(), Pattern(size_t(i) * 50, 100 + i));
    datasets->GetFileAt(0)->SetLength(100);
}

}  // namespace

TEST(StorehouseCrash, ReopenGivesTheStateBeforeOrAfterTheSave)
{
    TempPath path("crash");
    const std::string before = Prepare(path.path);
    ASSERT_FALSE(before.empty());
    const std::vector<unsigned char> initial = ReadAll(path.path);
    std::string after;
    {
        QlStorehouse store;
        ASSERT_TRUE(store.Open(path.c_str(), QlStreamReadWrite));
        Change(store);
        ASSERT_TRUE(store.Save());
        store.Close(false);
        ASSERT_TRUE(store.Open(path.c_str(), QlStreamLoad));
        after = Dump(store);
    }
    auto tree = [](const std::string& dump) { return dump.substr(dump.find('\n')); };
    ASSERT_NE(tree(before), tree(after));

    int killedRuns = 0;
    for (g_killAt = 0;; ++g_killAt) {
        WriteAll(path.path, initial);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            QlStorehouse store;
            if (!store.Open(path.c_str(), QlStreamReadWrite))
                ::_exit(2);
            Change(store);
            g_seen = 0;
            QlFileDisk::SetWriteHook(KillingHook);
            ::_exit(store.Save() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        ASSERT_TRUE(code == 0 || code == 3) << "exit " << code << " at write " << g_killAt;
        QlStorehouse store;
        ASSERT_TRUE(store.Open(path.c_str(), QlStreamLoad)) << "killed at write " << g_killAt;
        const std::string state = tree(Dump(store));
        EXPECT_TRUE(state == tree(before) || state == tree(after)) << "killed at write " << g_killAt;
        if (code == 0) {
            EXPECT_EQ(state, tree(after));
            break;
        }
        ++killedRuns;
    }
    // The grown info file, its flush, the header and its flush at least.
    EXPECT_GE(killedRuns, 4);
}
