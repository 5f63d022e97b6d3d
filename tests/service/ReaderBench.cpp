// korvane_reader_bench: CPU time and peak memory of the answer reader on a
// made-up answer, for measuring, not for testing (no thresholds). Built with the
// tests, not installed.
//
//   korvane_reader_bench KIND N [ROUNDS]
//
// KIND result: an answer of N MiB whose result element holds all of it;
//      elems:  N MiB of 990 000 elements with text;
//      empty:  N MiB of empty elements (refused past the element limit);
//      attrs:  one element with N attributes;
//      ns:     one element with N namespace declarations.
// Prints the median, least and most CPU time of ROUNDS reads (default 5),
// ms per MiB, and the peak resident memory above what the program held
// before it made the first answer, as a multiple of the answer's size (the
// answer itself included: the reader writes the result over it).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "service/soap/AnswerReader.h"

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The process's peak resident set so far, KiB.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

const std::string kOpen =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
const std::string kClose = "</soap:Body></soap:Envelope>";

std::string MakeAnswer(const std::string& kind, std::size_t n) {
    std::string body;
    const std::size_t size = n << 20;
    if (kind == "attrs" || kind == "ns") {
        body = kOpen + "<R";
        for (std::size_t i = 0; i < n; ++i) {
            body += (kind == "ns" ? " xmlns:a" : " a") + std::to_string(i) +
                    (kind == "ns" ? "=\"u\"" : "=\"\"");
        }
        body += "/>";
        body += kClose;
        return body;
    }
    body.reserve(size + 256);
    body += kOpen;
    body += "<R>";
    if (kind == "result") {
        body += "<V>";
        body.append(size - body.size() - 8 - kClose.size(), 'x');
        body += "</V>";
    } else {
        const std::string element =
            kind == "empty" ? "<a/>" : "<a>" + std::string(size / 990000 + 1 - 7, 'y') + "</a>";
        while (body.size() + element.size() + 4 + kClose.size() <= size) body += element;
    }
    body += "</R>";
    body += kClose;  // appended in place: the answer is never copied
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s result|elems|empty|attrs|ns N [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const std::size_t n = std::stoul(argv[2]);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    const long before = PeakKiB();
    const double mib = static_cast<double>(MakeAnswer(kind, n).size()) / (1024 * 1024);
    korvane::soap::AnswerReader reader;
    std::vector<double> seconds;
    std::string outcome;
    for (int r = 0; r < rounds; ++r) {
        // The reader takes the answer over, as a proxy hands it the body it
        // received; each round reads one made anew (not timed).
        std::string body = MakeAnswer(kind, n);
        const double start = CpuSeconds();
        try {
            outcome = "result of " +
                      std::to_string(reader.Read(std::move(body), "Result;Return").size()) +
                      " bytes";
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        seconds.push_back(CpuSeconds() - start);
    }
    std::sort(seconds.begin(), seconds.end());
    const double peakMiB = static_cast<double>(PeakKiB() - before) / 1024;
    std::printf(
        "%s %zu: %.2f MiB, CPU median %.2f ms (%.2f..%.2f over %d), %.2f ms/MiB, "
        "peak %.1f MiB over base = %.2fx the answer; %s\n",
        kind.c_str(), n, mib, seconds[seconds.size() / 2] * 1e3, seconds.front() * 1e3,
        seconds.back() * 1e3, rounds, seconds[seconds.size() / 2] * 1e3 / mib, peakMiB,
        peakMiB / mib, outcome.c_str());
}
