// From feed bodies to vehicle reports and trip updates: sequential downloads, decoding and the checks on
// each entity.
#include "gtfsrt/fetch.hpp"

#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "gtfsrt/decode.hpp"
#include "gtfsrt/report_rules.hpp"
#include "net/http.hpp"

namespace korvane::gtfsrt {

namespace {

// Feed deduces to const FeedMessage or to FeedMessage, so fill_report receives entities it can
// only read or entities it may move strings out of; one body serves both overloads of
// reports_from_feed.
template <class Feed>
std::vector<VehicleReport> build_reports(Feed& feed, std::size_t feed_number) {
    std::vector<VehicleReport> reports;
    const detail::KeyPrefixes keys(feed_number);
    std::optional<std::uint64_t> header_time;
    if (feed.header) {
        header_time = feed.header->timestamp;
    }
    VehicleReport r;
    // i counts the skipped entities too, so the index handed to fill_report is the entity's place
    // in the feed, not in reports.
    for (std::size_t i = 0; i < feed.entity.size(); ++i) {
        if (!detail::fill_report(feed.entity[i], keys, i, r)) {
            continue;
        }
        if (!r.timestamp) {
            r.timestamp = header_time;
        }
        // Runs after the header fallback so that a zero from either source ends as unset. An
        // entity stamped 0 does not take the header's time: with header 1700000000 it still ends
        // without a timestamp.
        if (r.timestamp == std::uint64_t{0}) {
            r.timestamp.reset();
        }
        reports.push_back(std::move(r));
        // A moved-from optional stays engaged, so without this reset the next entity could start
        // with this one's timestamp.
        r = VehicleReport{};
    }
    return reports;
}

// The failure of a poll in which no feed gave anything: the texts in feed order, the first one's code.
Err poll_failure(const std::vector<Err>& errors) {
    // front() needs at least one error; both polls return earlier when errors is empty.
    std::string joined = errors.front().text;
    for (std::size_t i = 1; i < errors.size(); ++i) {
        joined.append(kErrorSeparator);
        joined.append(errors[i].text);
    }
    return Err{std::move(joined), errors.front().code};
}

}  // namespace

std::vector<VehicleReport> reports_from_feed(const FeedMessage& feed, std::size_t feed_number) {
    return build_reports(feed, feed_number);
}

std::vector<VehicleReport> reports_from_feed(FeedMessage&& feed, std::size_t feed_number) {
    // The named parameter is an lvalue of non-const type, which is what selects the moving form of
    // build_reports.
    return build_reports(feed, feed_number);
}

Result<std::vector<VehicleReport>> poll_feeds(std::size_t feed_count, const BodySource& source,
                                              const BodySink& on_body) {
    std::vector<VehicleReport> reports;
    std::vector<Err> errors;  // the first failure's code names the whole poll's failure
    for (std::size_t n = 0; n < feed_count; ++n) {
        Result<std::string> body = source(n);
        if (!body) {
            errors.push_back(body.err());
            continue;
        }
        // An empty std::function would throw if called. Bodies that then fail to decode have
        // already been passed on.
        if (on_body) {
            on_body(n, *body);
        }
        Result<std::vector<VehicleReport>> decoded = decode_reports(*body, n);
        if (!decoded) {
            errors.push_back(Err{core::fill(kUnreadableFeed, decoded.error()), decoded.error_code()});
            continue;
        }
        std::vector<VehicleReport>& mine = *decoded;
        // The first non-empty result hands over its whole buffer; later ones are appended by
        // moving each report.
        if (reports.empty()) {
            reports = std::move(mine);
            continue;
        }
        reports.insert(reports.end(), std::make_move_iterator(mine.begin()),
                       std::make_move_iterator(mine.end()));
    }
    // One report is enough to drop the errors of other feeds. With two feeds, one decoding to no
    // reports and one failing, the poll fails; zero feeds give an empty success.
    if (!reports.empty() || errors.empty()) {
        return reports;
    }
    return poll_failure(errors);
}

Result<std::vector<TripUpdateFeed>> poll_trip_updates(std::size_t feed_count, const BodySource& source) {
    std::vector<TripUpdateFeed> feeds;
    std::vector<Err> errors;
    for (std::size_t n = 0; n < feed_count; ++n) {
        Result<std::string> body = source(n);
        // A failed download is carried over as the feed's own error, so the branches below test
        // body again to add the kUnreadableFeed prefix only to decoding failures.
        Result<TripUpdateFeed> feed = body ? decode_trip_updates(*body) : Result<TripUpdateFeed>(body.err());
        if (feed) {
            feeds.push_back(std::move(*feed));
        } else if (body) {
            errors.push_back(Err{core::fill(kUnreadableFeed, feed.error()), feed.error_code()});
        } else {
            errors.push_back(feed.err());
        }
    }
    // Unlike poll_feeds, this counts decoded feeds rather than their contents, so one decoded feed
    // without updates still makes the poll succeed.
    if (!feeds.empty() || errors.empty()) {
        return feeds;
    }
    return poll_failure(errors);
}

Result<std::vector<TripUpdateFeed>> fetch_trip_updates(std::span<const std::string> feed_urls) {
    // The lambda copies the span, not the strings, so the URLs must stay alive until the poll
    // returns.
    return poll_trip_updates(feed_urls.size(),
                             [feed_urls](std::size_t n) { return net::get_live(feed_urls[n]); });
}

Result<std::vector<VehicleReport>> fetch_all(std::span<const std::string> feed_urls,
                                             const BodySink& on_body) {
    return poll_feeds(
        feed_urls.size(), [feed_urls](std::size_t n) { return net::get_live(feed_urls[n]); }, on_body);
}

}  // namespace korvane::gtfsrt
