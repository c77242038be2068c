// The file I/O loops: whole counts through a pipe while signals interrupt the reads and
// writes and the other end moves the data in small pieces; the end of the file, a failed
// read and a write that moves nothing; and the whole-file reader's limit and refusals.
#include "FileIo.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

const size_t PIPE_TEST_SIZE = 512 * 1024; // several times what a pipe holds
const size_t PIPE_PIECE = 8192;

std::atomic<int> g_nSignals(0);

void CountSignal(int)
{
    g_nSignals++;
}

std::vector<char> Pattern(size_t nSize)
{
    std::vector<char> data(nSize);
    for (size_t i = 0; i < nSize; i++)
        data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return data;
}

// A pipe, and SIGUSR1 caught without SA_RESTART, so that a signal ends a blocked read or
// write early: with -1 and EINTR, or with the part it moved. SIGPIPE is ignored, so that
// a write to a pipe closed at the other end fails with EPIPE.
class FileIoPipe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, pipe2(m_anPipe, O_CLOEXEC));
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(0, sigaction(SIGUSR1, &action, &m_saved));
        action.sa_handler = SIG_IGN;
        ASSERT_EQ(0, sigaction(SIGPIPE, &action, &m_savedPipe));
        g_nSignals = 0;
    }

    void TearDown() override
    {
        CloseEnd(0);
        CloseEnd(1);
        sigaction(SIGUSR1, &m_saved, nullptr);
        sigaction(SIGPIPE, &m_savedPipe, nullptr);
    }

    void CloseEnd(int nEnd)
    {
        if (m_anPipe[nEnd] >= 0)
            close(m_anPipe[nEnd]);
        m_anPipe[nEnd] = -1;
    }

    int m_anPipe[2] = {-1, -1};
    struct sigaction m_saved;
    struct sigaction m_savedPipe;
};

void Pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST_F(FileIoPipe, ReadAllGetsTheWholeCountThroughSignalsAndSmallPieces)
{
    const std::vector<char> data = Pattern(PIPE_TEST_SIZE);
    const pthread_t reader = pthread_self();
    std::thread writer(
        [&]()
        {
            for (size_t nAt = 0; nAt < data.size(); nAt += PIPE_PIECE)
            {
                Pause();
                pthread_kill(reader, SIGUSR1); // while the reader waits for the next piece
                Pause();
                if (write(m_anPipe[1], data.data() + nAt, PIPE_PIECE) != ssize_t(PIPE_PIECE))
                    break; // the reader gave up
            }
        });
    std::vector<char> got(data.size());
    int nErrno = -1;
    const size_t nRead = DvkReadAll(m_anPipe[0], got.data(), got.size(), &nErrno);
    CloseEnd(0);
    writer.join();
    EXPECT_GT(g_nSignals.load(), 0);
    EXPECT_EQ(0, nErrno);
    ASSERT_EQ(data.size(), nRead);
    EXPECT_TRUE(got == data);
}

TEST_F(FileIoPipe, WriteAllPutsTheWholeCountThroughSignalsAndAFullPipe)
{
    const std::vector<char> data = Pattern(PIPE_TEST_SIZE);
    const pthread_t writer = pthread_self();
    std::vector<char> got;
    std::thread reader(
        [&]()
        {
            std::vector<char> piece(PIPE_PIECE);
            for (;;)
            {
                Pause();
                pthread_kill(writer, SIGUSR1); // while the writer waits for room in the pipe
                ssize_t nRead = read(m_anPipe[0], piece.data(), piece.size());
                if (nRead <= 0)
                    break;
                got.insert(got.end(), piece.data(), piece.data() + nRead);
                if (got.size() >= data.size())
                    break;
            }
        });
    const int nResult = DvkWriteAll(m_anPipe[1], data.data(), data.size());
    CloseEnd(1);
    reader.join();
    EXPECT_GT(g_nSignals.load(), 0);
    EXPECT_EQ(1, nResult);
    EXPECT_TRUE(got == data);
}

TEST_F(FileIoPipe, ReadAllStopsShortAtTheEndOfTheFile)
{
    ASSERT_EQ(3, write(m_anPipe[1], "abc", 3));
    CloseEnd(1);
    char szBuffer[8] = {};
    int nErrno = -1;
    EXPECT_EQ(3u, DvkReadAll(m_anPipe[0], szBuffer, sizeof(szBuffer), &nErrno));
    EXPECT_EQ(0, nErrno);
    EXPECT_STREQ("abc", szBuffer);
}

TEST_F(FileIoPipe, WriteAllFailsWithTheWritesErrno)
{
    CloseEnd(0);
    EXPECT_EQ(-1, DvkWriteAll(m_anPipe[1], "abc", 3));
    EXPECT_EQ(EPIPE, errno);
}

TEST(FileIo, ReadAllGivesTheFailedReadsErrno)
{
    char chByte = 0;
    int nErrno = 0;
    EXPECT_EQ(0u, DvkReadAll(-1, &chByte, 1, &nErrno));
    EXPECT_EQ(EBADF, nErrno);
}

// A regular file without a name on disk, reached by path through /proc.
class CMemoryFile
{
public:
    explicit CMemoryFile(size_t nSize) : m_nFd(memfd_create("dvk-fileio-test", MFD_CLOEXEC))
    {
        if (m_nFd >= 0 && nSize > 0)
            DvkWriteAllAt(m_nFd, Pattern(nSize).data(), nSize, 0);
    }
    ~CMemoryFile()
    {
        if (m_nFd >= 0)
            close(m_nFd);
    }
    CMemoryFile(const CMemoryFile&) = delete;
    CMemoryFile& operator=(const CMemoryFile&) = delete;
    std::string Path() const { return "/proc/self/fd/" + std::to_string(m_nFd); }

private:
    int m_nFd;
};

struct WHOLE_FILE_CASE
{
    const char* szName;
    long nFileSize; // -1: the path is no memory file
    const char* szPath;
    unsigned long long ullLimit;
    DVK_FILE_READ nResult;
    int nErrno;
};

const WHOLE_FILE_CASE g_aWholeFileCases[] = {
    {"Empty", 0, nullptr, 0, DVK_FILE_READ_OK, 0},
    {"AtTheLimit", 70000, nullptr, 70000, DVK_FILE_READ_OK, 0},
    {"OneByteOverTheLimit", 70001, nullptr, 70000, DVK_FILE_TOO_LARGE, 0},
    {"Directory", -1, "/proc/self", 1 << 20, DVK_FILE_NOT_REGULAR, 0},
    {"CharacterDevice", -1, "/dev/null", 1 << 20, DVK_FILE_NOT_REGULAR, 0},
    {"Missing", -1, "/proc/self/no-such-file", 1 << 20, DVK_FILE_NOT_OPENED, ENOENT},
};

class FileIoWholeFile : public ::testing::TestWithParam<WHOLE_FILE_CASE>
{
};

TEST_P(FileIoWholeFile, ReadsOrRefuses)
{
    const WHOLE_FILE_CASE& test = GetParam();
    CMemoryFile file(test.nFileSize > 0 ? size_t(test.nFileSize) : 0);
    const std::string sPath = test.szPath != nullptr ? test.szPath : file.Path();
    std::vector<char> data(5, 'x');
    int nErrno = -1;
    EXPECT_EQ(test.nResult, DvkReadWholeFile(sPath.c_str(), test.ullLimit, data, nErrno));
    EXPECT_EQ(test.nErrno, nErrno);
    if (test.nResult == DVK_FILE_READ_OK)
        EXPECT_TRUE(data == Pattern(size_t(test.nFileSize)));
    else
        EXPECT_TRUE(data.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileIoWholeFile, ::testing::ValuesIn(g_aWholeFileCases),
                         [](const ::testing::TestParamInfo<WHOLE_FILE_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
