// Passes, pattern buffers and WriteData.
#include "wipe/patternclass.h"

#include "platform/debug.h"
#include "support/fault_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace purgix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::FaultStream;

// Prefills the vector with 0x5C so that any byte GetPatternBuffer leaves unwritten shows up as
// 0x5C in the comparison; the pass writes exactly `size` bytes into it.
Bytes Buffer(TWipePattern& pass, std::uint32_t size) {
    Bytes b(size, 0x5C);
    pass.GetPatternBuffer(b.data(), size);
    return b;
}

// Appends a pass to the method and returns it by reference, so a caller can still change its
// settings after adding it.
TWipePattern& AddFixed(TWipeAlgorithm& m, const std::string& hex) {
    TWipePattern& p = m.Add();
    p.SetPatternType(pt_fixed);
    p.SetPattern(hex);
    return p;
}

TWipePattern& AddRandom(TWipeAlgorithm& m, std::int32_t len) {
    TWipePattern& p = m.Add();
    p.SetPatternType(pt_random);
    p.SetRandomLen(len);
    return p;
}

// A complement pass gets no hex or length of its own; the tests below show it writes the bitwise
// inverse of the pass before it.
void AddInvert(TWipeAlgorithm& m) {
    m.Add().SetPatternType(pt_invert);
}

// Snapshots of the stream's image at the end of every pass.
struct PassRecorder {
    // The progress callback captures `this`, so the recorder must stay in place and outlive every
    // WriteData call on `m`. Each call is logged, and when `current` reaches `size` (the pass has
    // covered its whole range) the stream image is copied. As a result, `images` holds one
    // snapshot per finished pass.
    explicit PassRecorder(TWipeAlgorithm& m, FaultStream& s) : stream(s) {
        m.SetOnProgress([this](TWipeAlgorithm&, std::int32_t pass, std::int32_t total,
                               std::int64_t current, std::int64_t size, bool&) {
            calls.push_back({pass, total, current, size});
            if (current == size)
                images.push_back(stream.image);
        });
    }
    struct Call {
        std::int32_t pass, total;
        std::int64_t current, size;
    };
    FaultStream& stream;
    std::vector<Call> calls;
    std::vector<Bytes> images;
};

struct PatternCase {
    std::string hex;
    std::uint32_t size;
    Bytes expected;
};

TEST(PatternBuffer, HexTextBecomesRepeatedBytes) {
    const std::vector<PatternCase> cases = {
        {"00", 10, Bytes(10, 0x00)},
        {"55AA", 5, {0x55, 0xAA, 0x55, 0xAA, 0x55}},
        {"abc", 4, {0xAB, 0xAB, 0xAB, 0xAB}}, // the lone trailing digit is ignored
        {"fF", 3, {0xFF, 0xFF, 0xFF}},
        {"924924", 7, {0x92, 0x49, 0x24, 0x92, 0x49, 0x24, 0x92}},
        {"0102030405", 2, {0x01, 0x02}}, // buffer shorter than the pattern
    };
    // Each case uses a fresh pass, so no block or pattern from a previous case carries over.
    for (const PatternCase& c : cases) {
        TWipePattern p;
        p.SetPattern(c.hex);
        EXPECT_EQ(Buffer(p, c.size), c.expected) << "pattern " << c.hex;
    }
}

TEST(PatternBuffer, BrokenPatternDataIsRefusedBeforeAnythingOfThePassIsWritten) {
    struct Case {
        TPatternType type;
        std::string hex;
        std::int32_t len;
        std::string inMessage;
    };
    const std::vector<Case> cases = {
        {pt_fixed, "00ZZ", 0, "'ZZ' is not a valid hexadecimal byte"},
        {pt_fixed, "", 0, "holds no whole hex pair"},
        {pt_fixed, "7", 0, "holds no whole hex pair"},
        {pt_random, "", 0, "RandomLen 0"},
        {pt_random, "", -1, "RandomLen -1"},
    };
    // Pass 1 is a sound fixed "11" pass and pass 2 is the broken one, so the test can check both
    // that the error names pass 2 and that pass 1 was already written in full.
    for (const Case& c : cases) {
        TWipeAlgorithm m;
        m.SetName("Broken");
        AddFixed(m, "11");
        TWipePattern& bad = m.Add();
        bad.SetPatternType(c.type);
        bad.SetPattern(c.hex);
        bad.SetRandomLen(c.len);
        FaultStream s;
        PassRecorder rec(m, s);
        try {
            // Arguments are block size, offset and range length: 8 bytes in 4-byte blocks gives
            // two writes per pass.
            m.WriteData(s, 4, 0, 8);
            ADD_FAILURE() << "no exception for pattern '" << c.hex << "'";
        } catch (const EPatternDataError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.inMessage), std::string::npos) << what;
            EXPECT_NE(what.find("pass 2"), std::string::npos) << what;
        }
        // Pass 1 was written; pass 2 wrote nothing and never reported progress.
        EXPECT_EQ(s.image, Bytes(8, 0x11));
        // Two writes are pass 1 alone (8 / 4); a third would mean pass 2 had started.
        EXPECT_EQ(s.writes.size(), 2u);
        for (const auto& call : rec.calls)
            EXPECT_EQ(call.pass, 1);
    }
}

// The check a job makes before it starts names exactly the passes the writer refuses: every
// method the check passes is written through, every method it names a pass of throws at that
// pass with nothing of it written.
TEST(PassCheck, NamesExactlyThePassesTheWriterRefuses) {
    struct Pass {
        TPatternType type;
        std::string hex;
        std::int32_t len;
    };
    struct Case {
        std::vector<Pass> passes;
        std::int32_t brokenPass; // 1-based; 0 for a method that can be written
        std::string inReason;
    };
    const Pass ok{pt_fixed, "11", 0};
    const std::vector<Case> cases = {
        {{ok, ok, {pt_fixed, "00ZZ", 0}}, 3, "'ZZ' is not a valid hexadecimal byte"},
        {{ok, ok, {pt_fixed, "G0", 0}}, 3, "'G0' is not a valid hexadecimal byte"},
        {{ok, ok, {pt_fixed, "7", 0}}, 3, "pattern \"7\" holds no whole hex pair"},
        {{ok, ok, {pt_fixed, "", 0}}, 3, "holds no whole hex pair"},
        {{ok, ok, {pt_random, "", 0}}, 3, "RandomLen 0 has no bytes"},
        {{ok, {pt_random, "", -7}, ok}, 2, "RandomLen -7 has no bytes"},
        {{ok, ok, {pt_random, "", kMaxRandomLen + 1}}, 3, "is longer than 67108864 bytes"},
        {{{pt_invert, "", 0}, ok}, 1, "needs a pass before it"},
        {{ok, {pt_invert, "", 0}, {pt_invert, "", 0}}, 3, "cannot follow another complement"},
        // The complement of a broken pass: the broken pass itself is named first.
        {{ok, {pt_fixed, "XY", 0}, {pt_invert, "", 0}}, 2, "'XY' is not a valid"},
        // Methods that can be written.
        {{ok, {pt_fixed, "abc", 0}, {pt_invert, "", 0}}, 0, ""},
        {{{pt_random, "", 1}, {pt_invert, "", 0}, {pt_random, "", 4096}}, 0, ""},
    };
    // Each case is checked twice: first the up-front check (a 1-based pass index, 0 when the
    // method is sound, and the reason), then the writer on the same method.
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        TWipeAlgorithm m;
        m.SetName("Checked");
        for (const Pass& p : c.passes) {
            TWipePattern& pass = m.Add();
            pass.SetPatternType(p.type);
            pass.SetPattern(p.hex);
            pass.SetRandomLen(p.len);
        }
        std::string reason;
        EXPECT_EQ(m.FirstBrokenPass(reason), c.brokenPass) << "case " << n << ": " << reason;
        EXPECT_NE(reason.find(c.inReason), std::string::npos) << "case " << n << ": " << reason;
        if (c.brokenPass != 0) {
            // PassFault takes a 0-based index and must give the same reason that FirstBrokenPass
            // reported.
            EXPECT_EQ(m.PassFault(c.brokenPass - 1), reason) << "case " << n;
        }

        FaultStream s;
        PassRecorder rec(m, s);
        if (c.brokenPass == 0) {
            EXPECT_TRUE(m.WriteData(s, 4, 0, 8)) << "case " << n;
            EXPECT_EQ(rec.images.size(), c.passes.size()) << "case " << n;
            continue;
        }
        EXPECT_THROW(m.WriteData(s, 4, 0, 8), EPatternError) << "case " << n;
        // The passes before the broken one were written, nothing of it.
        EXPECT_EQ(rec.images.size(), static_cast<std::size_t>(c.brokenPass - 1)) << "case " << n;
        // Every pass before the broken one makes two 4-byte writes over the 8-byte range, so for
        // example a broken pass 3 leaves exactly 4 writes.
        EXPECT_EQ(s.writes.size(), 2u * static_cast<std::size_t>(c.brokenPass - 1)) << "case " << n;
    }
}

TEST(PassCheck, LongestRandomBlockIsAcceptedWithoutBeingDrawn) {
    TWipeAlgorithm m;
    TWipePattern& p = m.Add();
    p.SetPatternType(pt_random);
    p.SetRandomLen(kMaxRandomLen);
    std::string reason;
    EXPECT_EQ(m.FirstBrokenPass(reason), 0) << reason;
    // An empty Pattern() after the check shows that accepting kMaxRandomLen did not draw a 64 MiB
    // block.
    EXPECT_TRUE(p.Pattern().empty()); // the check draws nothing
}

TEST(RandomPass, BlockNeverHoldsFFAndRepeatsWithItsLength) {
    // A fixed seed keeps the drawn block, and so the value counts below, the same on every run.
    SetRandSeed(12345);
    TWipePattern p;
    p.SetPatternType(pt_random);
    p.SetRandomLen(65536);
    // 3 × 65536 + 100 bytes covers three full blocks plus a partial one, so `b[k] == b[k % 65536]`
    // checks that the block repeats across several whole periods.
    const Bytes b = Buffer(p, 3 * 65536 + 100);
    std::set<std::uint8_t> seen;
    for (std::size_t k = 0; k < b.size(); ++k) {
        ASSERT_NE(b[k], 0xFF) << "at " << k;
        ASSERT_EQ(b[k], b[k % 65536]) << "at " << k;
        seen.insert(b[k]);
    }
    EXPECT_EQ(seen.size(), 255u); // every value but 0xFF occurs in 64 KiB
    // Pattern() stores the drawn block as hex text, two characters per byte, hence 2 × 65536.
    EXPECT_EQ(p.Pattern().size(), 2u * 65536);

    // The block is drawn once per pass object and kept.
    EXPECT_EQ(Buffer(p, 1000), Bytes(b.begin(), b.begin() + 1000));

    TWipePattern one;
    one.SetPatternType(pt_random);
    one.SetRandomLen(1);
    const Bytes single = Buffer(one, 50);
    // With a one-byte block every output byte is that same byte.
    EXPECT_EQ(single, Bytes(50, single[0]));
    EXPECT_NE(single[0], 0xFF);
}

TEST(RandomGenerator, LinearCongruentialStepsAndSharedState) {
    SetRandSeed(1);
    // state = 1 * 134775813 + 1 = 134775814; (134775814 * 100) >> 32 = 3
    EXPECT_EQ(Random(100), 3);
    EXPECT_EQ(RandSeed(), 134775814u);
    SetRandSeed(0xFFFFFFFFu);
    // The step wraps modulo 2^32, so the seed 0xFFFFFFFF is multiplied and incremented in uint32_t
    // before the same scaling is applied.
    EXPECT_EQ(Random(255),
              static_cast<std::int32_t>(
                  (static_cast<std::uint64_t>(0xFFFFFFFFu * 134775813u + 1u) * 255u) >> 32));

    // Threads share one state: no step is lost when they draw at once.
    const std::uint32_t start = 777;
    constexpr int kPerThread = 20000;
    // The expected final state is 2 × 20000 single steps from 777. If a concurrent draw lost an
    // update, the shared state would end somewhere else.
    std::uint32_t expected = start;
    for (int i = 0; i < 2 * kPerThread; ++i)
        expected = expected * 134775813u + 1u;
    SetRandSeed(start);
    std::thread a([] {
        for (int i = 0; i < kPerThread; ++i)
            Random(10);
    });
    std::thread b([] {
        for (int i = 0; i < kPerThread; ++i)
            Random(10);
    });
    a.join();
    b.join();
    EXPECT_EQ(RandSeed(), expected);
}

TEST(WriteData, ThreeBytePatternRestartsInEveryWrite) {
    TWipeAlgorithm m;
    AddFixed(m, "924924");
    FaultStream s;
    ASSERT_TRUE(m.WriteData(s, 4, 0, 10));
    // A 3-byte pattern in 4-byte blocks starts over at each write: 92 49 24 92 | 92 49 24 92 | 92
    // 49.
    const Bytes expected = {0x92, 0x49, 0x24, 0x92, 0x92, 0x49, 0x24, 0x92, 0x92, 0x49};
    EXPECT_EQ(s.image, expected);
}

TEST(WriteData, WritesEveryPassOverTheRangeFromOffset) {
    // filesize = 2.5 x blocksize: writes of 8, 8 and 4 bytes in each pass, each pass from offset.
    TWipeAlgorithm m;
    AddFixed(m, "00");
    AddFixed(m, "FF");
    AddFixed(m, "A5");
    FaultStream s;
    PassRecorder rec(m, s);
    ASSERT_TRUE(m.WriteData(s, 8, 100, 20));

    // There is one seek per pass, always back to the range's offset of 100.
    EXPECT_EQ(s.seeks, (std::vector<std::int64_t>{100, 100, 100}));
    ASSERT_EQ(s.writes.size(), 9u);
    for (int pass = 0; pass < 3; ++pass) {
        const auto* w = &s.writes[static_cast<std::size_t>(pass) * 3];
        EXPECT_EQ(w[0].position, 100);
        EXPECT_EQ(w[0].asked, 8u);
        EXPECT_EQ(w[1].asked, 8u);
        EXPECT_EQ(w[2].asked, 4u);
        // The third write of each pass starts at 100 + 8 + 8 = 116 and asks for the remaining 4
        // bytes.
        EXPECT_EQ(w[2].position, 116);
    }
    ASSERT_EQ(rec.images.size(), 3u);
    const std::uint8_t values[] = {0x00, 0xFF, 0xA5};
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(Bytes(rec.images[pass].begin() + 100, rec.images[pass].end()),
                  Bytes(20, values[pass]));
        EXPECT_EQ(Bytes(rec.images[pass].begin(), rec.images[pass].begin() + 100), Bytes(100, 0))
            << "nothing before offset";
    }
    // Progress: after every write, with the pass number, the pass count and the running count.
    ASSERT_EQ(rec.calls.size(), 9u);
    // calls[3] is the first write of pass 2, because pass 1 made calls 0–2.
    EXPECT_EQ(rec.calls[3].pass, 2);
    EXPECT_EQ(rec.calls[3].total, 3);
    // calls[4] is the second write of pass 2, so the running count restarts per pass: 8 + 8 = 16.
    EXPECT_EQ(rec.calls[4].current, 16);
    EXPECT_EQ(rec.calls[8].size, 20);
}

TEST(WriteData, RangeShorterThanBlockIsOneWritePerPass) {
    TWipeAlgorithm m;
    AddFixed(m, "01");
    AddFixed(m, "02");
    FaultStream s;
    // A 1 MiB block is larger than the 300-byte range, so each pass makes a single write of 300
    // bytes.
    ASSERT_TRUE(m.WriteData(s, 1 << 20, 0, 300));
    ASSERT_EQ(s.writes.size(), 2u);
    EXPECT_EQ(s.writes[0].asked, 300u);
    EXPECT_EQ(s.image, Bytes(300, 0x02));
}

TEST(WriteData, ComplementOfRandomPassIsExact) {
    SetRandSeed(99);
    TWipeAlgorithm m;
    AddRandom(m, 37);
    AddInvert(m);
    FaultStream s;
    PassRecorder rec(m, s);
    // 37 does not divide the 64-byte block. The complement still matches byte for byte because
    // both passes restart their block at each write in the same way.
    ASSERT_TRUE(m.WriteData(s, 64, 0, 1000));
    ASSERT_EQ(rec.images.size(), 2u);
    for (std::size_t k = 0; k < 1000; ++k)
        ASSERT_EQ(rec.images[1][k], static_cast<std::uint8_t>(~rec.images[0][k])) << k;
}

// Each part checks the exact exception text for one misuse of a complement pass.
TEST(WriteData, ComplementWithoutSourceRaisesExactMessages) {
    {
        TWipeAlgorithm m;
        // A complement as pass 1 has nothing to invert, so it throws before any write.
        AddInvert(m);
        AddFixed(m, "00");
        FaultStream s;
        try {
            m.WriteData(s, 16, 0, 32);
            FAIL() << "no exception";
        } catch (const EPatternError& e) {
            EXPECT_STREQ(e.what(), "CurrentRound=0, Inverted Pattern not available");
        }
        EXPECT_TRUE(s.writes.empty());
    }
    {
        TWipeAlgorithm m;
        AddFixed(m, "0F");
        AddInvert(m);
        AddInvert(m);
        FaultStream s;
        PassRecorder rec(m, s);
        try {
            m.WriteData(s, 16, 0, 32);
            FAIL() << "no exception";
        } catch (const EPatternError& e) {
            EXPECT_STREQ(e.what(), "TWipePattern.GetPatternBuffer: Invalid Call for pt_invert");
        }
        // Pass 1 writes 0x0F, pass 2 writes its complement 0xF0, and pass 3 (a complement of a
        // complement) throws; two writes per pass gives 4 writes in all.
        ASSERT_EQ(rec.images.size(), 2u); // two passes written, nothing of the third
        EXPECT_EQ(s.writes.size(), 4u);
        EXPECT_EQ(s.image, Bytes(32, 0xF0));
    }
}

TEST(WriteData, CancelInSecondPassStopsAtOnce) {
    TWipeAlgorithm m;
    AddFixed(m, "01");
    AddFixed(m, "02");
    AddFixed(m, "03");
    FaultStream s;
    int calls = 0;
    // The callback sets cancel on its first call for pass 2, which comes right after that pass's
    // first 10-byte write.
    m.SetOnProgress([&](TWipeAlgorithm&, std::int32_t pass, std::int32_t, std::int64_t,
                        std::int64_t, bool& cancel) {
        ++calls;
        if (pass == 2)
            cancel = true;
    });
    // A cancelled run still returns true; only failures return false.
    EXPECT_TRUE(m.WriteData(s, 10, 0, 40));
    EXPECT_EQ(s.writes.size(), 5u); // four of pass 1, one of pass 2
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(s.image[0], 0x02);
    // Only the first block holds pass 2's byte; bytes 10–39 keep pass 1's 0x01.
    EXPECT_EQ(s.image[10], 0x01);
}

TEST(WriteData, EmptyRangeWritesNothing) {
    TWipeAlgorithm m;
    AddFixed(m, "01");
    FaultStream s;
    bool called = false;
    m.SetOnProgress([&](TWipeAlgorithm&, std::int32_t, std::int32_t, std::int64_t, std::int64_t,
                        bool&) { called = true; });
    // An empty range makes no seek, no write and no progress call, and the result is still true.
    EXPECT_TRUE(m.WriteData(s, 4096, 0, 0));
    EXPECT_TRUE(s.writes.empty());
    EXPECT_TRUE(s.seeks.empty());
    EXPECT_FALSE(called);
}

TEST(WriteData, ShortWriteContinuesWithTheRestOfTheBuffer) {
    TWipeAlgorithm m;
    AddFixed(m, "00010203040506070809");
    FaultStream s;
    // The second write of the pass takes only 3 of 10 bytes.
    s.acceptBytes = [](std::size_t index, std::int64_t, std::size_t asked) {
        return index == 1 ? std::size_t{3} : asked;
    };
    PassRecorder rec(m, s);
    ASSERT_TRUE(m.WriteData(s, 10, 0, 25));
    Bytes expected(25);
    for (std::size_t k = 0; k < 25; ++k)
        expected[k] = static_cast<std::uint8_t>(k % 10);
    EXPECT_EQ(s.image, expected);
    ASSERT_GE(s.writes.size(), 3u);
    EXPECT_EQ(s.writes[2].position, 13);
    EXPECT_EQ(s.writes[2].asked, 7u); // the rest of the buffer
    // The running count ends at the full 25 bytes even though one write was short.
    EXPECT_EQ(rec.calls.back().current, 25);
}

TEST(WriteData, FailingWriteEndsThePassAndSkipsTheRest) {
    TWipeAlgorithm m;
    AddFixed(m, "01");
    AddFixed(m, "02");
    FaultStream s;
    // With 10-byte blocks, byte 25 lies in the third write (20–29), which fails with EIO.
    s.failAtOffset = 25;
    s.failError = EIO;
    std::vector<std::string> debug;
    platform::ScopedDebugCapture capture([&](std::string_view t) { debug.emplace_back(t); });
    EXPECT_FALSE(m.WriteData(s, 10, 0, 40));
    EXPECT_EQ(s.writes.size(), 3u); // 0-9, 10-19, then 20-29 fails
    // The image keeps only the 20 bytes written before the failure, and pass 2 never runs.
    EXPECT_EQ(s.image, Bytes(20, 0x01));
    ASSERT_EQ(debug.size(), 1u);
    // The single debug message carries the system's text for EIO.
    EXPECT_NE(debug[0].find("Input/output error"), std::string::npos) << debug[0];

    // A write that claims success but moves nothing is a failure, not an endless loop.
    FaultStream zero;
    zero.acceptBytes = [](std::size_t, std::int64_t, std::size_t) { return std::size_t{0}; };
    // A write that accepts 0 bytes is attempted once and then the pass ends with false.
    EXPECT_FALSE(m.WriteData(zero, 10, 0, 40));
    EXPECT_EQ(zero.writes.size(), 1u);
}

TEST(WriteData, FailingSeekWritesNothing) {
    TWipeAlgorithm m;
    AddFixed(m, "01");
    FaultStream s;
    s.seekError = EINVAL;
    // If the seek fails, WriteData returns false without writing anything.
    EXPECT_FALSE(m.WriteData(s, 10, 0, 40));
    EXPECT_TRUE(s.writes.empty());
}

TEST(VerifyData, FindsTheFirstByteThatDiffersFromTheLastPass) {
    SetRandSeed(7);
    struct Case {
        const char* name;
        std::function<void(TWipeAlgorithm&)> passes;
    };
    const std::vector<Case> cases = {
        {"fixed", [](TWipeAlgorithm& m) { AddFixed(m, "A5C3"); }},
        {"random", [](TWipeAlgorithm& m) { AddRandom(m, 333); }},
        {"complement",
         [](TWipeAlgorithm& m) {
             AddRandom(m, 97);
             AddInvert(m);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWipeAlgorithm m;
        // Every case starts with a 00 pass. Verification must compare against the last pass, not
        // this first one.
        AddFixed(m, "00");
        c.passes(m);
        FaultStream s;
        ASSERT_TRUE(m.WriteData(s, 1000, 512, 10000));
        // The unaltered stream verifies as Ok().
        EXPECT_TRUE(m.VerifyData(s, 1000, 512, 10000).Ok());

        // corruptOnRead is an absolute stream position. The result's offset is relative to the
        // range start, so 512 + 7777 is reported as 7777 with error 0 for a mismatch.
        s.corruptOnRead = 512 + 7777;
        const TVerifyResult bad = m.VerifyData(s, 1000, 512, 10000);
        EXPECT_EQ(bad.offset, 7777);
        EXPECT_EQ(bad.error, 0);

        s.corruptOnRead = -1;
        // A read failure is reported the same way, as a range-relative offset (4000), but with the
        // errno set (EIO).
        s.readFailAtOffset = 512 + 4000;
        const TVerifyResult failed = m.VerifyData(s, 1000, 512, 10000);
        EXPECT_EQ(failed.offset, 4000);
        EXPECT_EQ(failed.error, EIO);
    }
}

TEST(WipeAlgorithm, FreshMethodHasItsOwnBracedUpperCaseGuid) {
    TWipeAlgorithm a, b;
    // Two fresh methods get different GUIDs.
    EXPECT_NE(a.GUID(), b.GUID());
    ASSERT_EQ(a.GUID().size(), 38u);
    EXPECT_EQ(a.GUID().front(), '{');
    EXPECT_EQ(a.GUID().back(), '}');
    // Dashes sit at 9, 14, 19 and 24 inside the braces, and position 15 holds the version digit of
    // a version-4 UUID layout.
    for (std::size_t i : {9u, 14u, 19u, 24u})
        EXPECT_EQ(a.GUID()[i], '-');
    EXPECT_EQ(a.GUID()[15], '4');
    for (char c : a.GUID())
        EXPECT_FALSE(c >= 'a' && c <= 'z') << a.GUID();
    EXPECT_TRUE(a.Name().empty());
    EXPECT_FALSE(a.Readonly());
}

} // namespace
} // namespace purgix
