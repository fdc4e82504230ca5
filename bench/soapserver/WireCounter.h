#pragma once

#include <cstdint>
#include <streambuf>

namespace SOAPBench {

// The wire as a writer sees it: bytes counted, nothing kept.
class WireCounter : public std::streambuf {
public:
    std::uint64_t Count() const { return count_; }

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count_ += static_cast<std::uint64_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++count_;
        return traits_type::not_eof(c);
    }

private:
    std::uint64_t count_ = 0;
};

}  // namespace SOAPBench
