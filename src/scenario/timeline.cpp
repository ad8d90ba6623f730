/*
 * Turns the record of a run into an SVG picture: time runs left to right, lanes run top to bottom,
 * and calls are bars with their files inside. Picture works in two phases. Its constructor maps
 * numbers to lanes, judges the calls and fixes rows and widths; svg() then appends the elements to
 * one string, reading those results without changing them. outcome_of holds the rules for judging
 * a call and is shared with call_outcome, so picture and outside callers agree. write_timeline
 * puts the text in a file.
 */
#include "scenario/timeline.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "pc/calendar.h"

namespace scenario {
namespace {

// Keys of the outcomes as the SVG's data-outcome attributes name them.
constexpr std::array<const char*, kCallOutcomes> kOutcomeKeys{
    "delivered", "connected", "file-failed", "cut", "no-answer", "busy", "no-such-number"};
// Indexed by the value of TimelineFile::Result, so the order must follow that enum. The words
// appear both in data-result and in the tooltips.
constexpr std::array<const char*, 4> kFileResults{"whole", "refused", "failed", "unfinished"};

// Goes unescaped into an attribute in double quotes, so it must hold no double quote itself.
constexpr const char* kFont = "DejaVu Sans, Verdana, sans-serif";
constexpr int kMargin = 12;
constexpr int kHeaderHeight = 78;  // title, summary, legend
constexpr double kCharWidth = 6.6;  // of the 11 px font, a little more than its average
constexpr double kMinWidth = 3;     // of a bar, however short its call
// In seconds and ascending, because tick_step takes the first that is wide enough. All of them
// divide a day, so midnight falls on a tick whatever the step, and axis() can put the date there.
constexpr std::array<std::int64_t, 18> kTickSteps{1,    2,    5,    10,   15,    30,    60,    120,   300,
                                                  600,  900,  1800, 3600, 7200, 10800, 21600, 43200, 86400};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Text as XML character data or an attribute value: the five markup
// characters escaped, control characters (which XML 1.0 cannot hold) as U+FFFD.
std::string xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // The cast matters where char is signed: the bytes of UTF-8 sequences would be negative
        // there and be taken for control characters. A carriage return is replaced too; tab and
        // newline stay.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
          out += "\xEF\xBF\xBD";
        else
          out += c;
    }
  }
  return out;
}

// Counts the bytes that do not continue a character (those not of the form 10xxxxxx), so an arrow
// of three bytes counts as one. Nothing is validated.
std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// At most `chars` characters of `s`, the last one "…" when it is cut.
std::string shortened(std::string_view s, std::size_t chars) {
  // A limit of zero returns the text whole; chars - 1 below would wrap round.
  if (utf8_length(s) <= chars || chars == 0) return std::string(s);
  std::size_t kept = 0, i = 0;
  for (; i < s.size(); ++i) {
    // Stops at the first byte of character number `chars`, so the bytes of the character before it
    // are all kept and no sequence is split. "abcdef" with 4 stops at the "d" and gives "abc…".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && kept++ == chars - 1) break;
  }
  return std::string(s.substr(0, i)) + "\xE2\x80\xA6";
}

// A coordinate or length to a tenth of a pixel: 12.26 gives "12.3".
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Gives "4 Mar 1990". The year must stay last: axis() drops it by cutting at the last space.
std::string date_text(pc::Time t) {
  const pc::CivilDate d = pc::civil_date(pc::day_number_at(t));
  return std::to_string(d.day) + " " + kMonths[static_cast<std::size_t>(d.month - 1)] + " " + std::to_string(d.year);
}

// The time of day of machine time `t`: "10:05", "10:05:30" or, with
// milliseconds, "10:05:30.250".
std::string clock_text(pc::Time t, bool seconds, bool millis = false) {
  // Rounded to the nearest millisecond. The last modulo is for the end of the day: 23:59:59.9996
  // rounds up to 86400000 ms, which would print as 24:00:00.000, and becomes 00:00:00.000 instead.
  const std::int64_t ms = (t % pc::kDay + pc::kMillisecond / 2) / pc::kMillisecond % (pc::kDay / pc::kMillisecond);
  const int s = static_cast<int>(ms / 1000);
  char buf[32];
  // Milliseconds win: `seconds` is not looked at when `millis` is set.
  if (millis)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", s / 3600, s / 60 % 60, s % 60, static_cast<int>(ms % 1000));
  else if (seconds)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d", s / 3600, s / 60 % 60);
  return buf;
}

// Only exactly one takes the singular, so zero gives "0 calls".
std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The outcome of a call between the lanes of its numbers (none: a number of
// no lane).
CallOutcome outcome_of(const TimelineRun& run, const sim::CallRecord& c, std::optional<std::size_t> caller,
                       std::optional<std::size_t> called) {
  // The order of the tests is the ranking. An unreached call is told apart by the lane alone: a
  // dialled number that has one was busy, one without does not exist. The cut is tested before the
  // files, so a cut call stays a cut call even when a file got through whole.
  if (!c.reached) return called ? CallOutcome::kBusy : CallOutcome::kNoSuchNumber;
  if (c.connect == pc::kNever) return CallOutcome::kNoAnswer;
  if (c.cut) return CallOutcome::kCut;
  // A call still up is measured to the end of the run, as in Picture::end_of.
  const pc::Time end = c.end == pc::kNever ? run.end : c.end;
  bool whole = false, failed = false;
  for (const auto lane : {caller, called}) {
    if (!lane) continue;  // a reached call joins two lines, never one with itself
    for (const TimelineFile& f : run.lanes[*lane].files) {
      // Files carry no call of their own here; they belong to it by start time, both ends
      // included. For a call connected at 100 and ended at 200, files started at 100 and 200
      // count, those at 99 and 201 do not. files_of uses the same window, and the two must change
      // together.
      if (f.start < c.connect || f.start > end) continue;
      whole = whole || f.result == TimelineFile::Result::kWhole;
      // A file under way when the call ended failed with it; one under way
      // at the end of the run has not failed yet.
      failed = failed || f.result == TimelineFile::Result::kRefused || f.result == TimelineFile::Result::kFailed ||
               (f.result == TimelineFile::Result::kUnfinished && c.end != pc::kNever);
    }
  }
  // One failure outweighs any number of whole files. With neither, for instance when the sole file
  // is still under way in a call that is still up, the call is merely connected.
  return failed ? CallOutcome::kFileFailed : whole ? CallOutcome::kDelivered : CallOutcome::kConnected;
}

// One row of the picture, top to bottom: a lane, a fold of lanes with
// nothing on them, or a time axis.
struct Row {
  enum class Kind { kLane, kFold, kAxis } kind;
  std::size_t first = 0, last = 0;  // the lanes (kLane: first == last)
  // The top edge in pixels. lay_out_rows makes lanes and folds with 0 here and sets the place when
  // it adds them.
  int y = 0;
  int height = 0;
};

// One drawing of one run. It keeps references to the run and the layout, so both must outlive it.
// The order in the constructor counts: used_ has to be complete before lay_out_rows decides what
// to fold, and left_ has to be known before width_.
class Picture {
 public:
  Picture(const TimelineRun& run, const TimelineLayout& layout) : run_(run), l_(layout) {
    // emplace keeps the first lane when two share a number; the search in call_outcome also takes
    // the first, so both give the same outcome.
    for (std::size_t i = 0; i < run_.lanes.size(); ++i) by_phone_.emplace(run_.lanes[i].phone, i);
    // A lane with something on it: a call from or to its number, or a file.
    used_.assign(run_.lanes.size(), false);
    for (std::size_t i = 0; i < run_.lanes.size(); ++i) used_[i] = !run_.lanes[i].files.empty();
    // One outcome is pushed per call, in the run's order, so outcomes_ and run_.calls share their
    // index. The dialled lane counts as used even when the call did not get through, which gives
    // the arrow to it a row of its own instead of a fold.
    for (const sim::CallRecord& c : run_.calls) {
      outcomes_.push_back(outcome_of(run_, c, lane_of(c.caller), lane_of(c.dialled)));
      for (const auto lane : {lane_of(c.caller), lane_of(c.dialled)})
        if (lane) used_[*lane] = true;
    }
    // The label column fits the longest name and number together, the name counted only as far as
    // row() will show it, plus two characters for the gap.
    std::size_t chars = 8;
    for (const TimelineLane& lane : run_.lanes)
      chars = std::max(chars, std::min(utf8_length(lane.name), static_cast<std::size_t>(l_.max_label_chars)) +
                                  utf8_length(lane.phone) + 2);
    // A name of 10 and a number of 8 characters make 20 with the gap: 12 + 132 + 10 puts the start
    // of the run at x = 154.
    left_ = kMargin + static_cast<int>(static_cast<double>(chars) * kCharWidth) + 10;
    lay_out_rows();
    // Room on the right for the last tick's label, centred on its tick.
    width_ = left_ + l_.plot_width + kMargin + 24;
  }

  // SVG paints in document order, so the order of these calls is what lies over what: white
  // ground, header, row backgrounds, tick lines, and the calls on top.
  std::string svg() {
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width_) + "\" height=\"" +
            std::to_string(height_) + "\" viewBox=\"0 0 " + std::to_string(width_) + " " + std::to_string(height_) +
            "\" font-family=\"" + kFont + "\" font-size=\"11\">\n";
    markers();
    out_ += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    header();
    for (const Row& r : rows_) row(r);
    grid();
    for (std::size_t i = 0; i < run_.calls.size(); ++i) call(i);
    out_ += "</svg>\n";
    // Moves the text out, so a Picture gives its document once.
    return std::move(out_);
  }

 private:
  // --- Where things go ---------------------------------------------------------
  double x(pc::Time t) const {
    // At least 1, so that a run that ends as it starts does not divide by zero.
    const pc::Time span = std::max<pc::Time>(run_.end - run_.start, 1);
    // Times outside the run are drawn at its edge. In a run of 1000 s on a plot 800 wide, 250 s
    // after the start lies 200 right of left_.
    const pc::Time in = std::clamp<pc::Time>(t, run_.start, run_.end) - run_.start;
    return left_ + static_cast<double>(in) / static_cast<double>(span) * l_.plot_width;
  }
  // Goes through the row, so lanes folded together share one y.
  int lane_y(std::size_t lane) const { return rows_[row_of_lane_[lane]].y; }
  // The bar sits 5 above the lane's lower edge, leaving the space over it for file names: in a
  // lane of 30 a bar of 12 starts 13 down.
  double bar_top(std::size_t lane) const { return lane_y(lane) + l_.lane_height - l_.bar_height - 5.0; }
  double bar_middle(std::size_t lane) const { return bar_top(lane) + l_.bar_height / 2.0; }

  std::optional<std::size_t> lane_of(const std::string& phone) const {
    const auto it = by_phone_.find(phone);
    return it == by_phone_.end() ? std::nullopt : std::optional<std::size_t>(it->second);
  }

  pc::Time end_of(const sim::CallRecord& c) const { return c.end == pc::kNever ? run_.end : c.end; }

  void lay_out_rows() {
    int y = kHeaderHeight;
    std::size_t since_axis = 0;
    // Places a row at the running y. An axis that is due goes in before the next row, not after
    // the last one, so the count running out on the final lane adds none here. A fold counts as
    // one row; a setting below 1 is taken as 1.
    auto add = [&](Row r) {
      if (r.kind != Row::Kind::kAxis && since_axis == static_cast<std::size_t>(std::max(l_.axis_every, 1)))
        add_axis(y, since_axis);
      r.y = y;
      y += r.height;
      rows_.push_back(r);
      if (r.kind != Row::Kind::kAxis) ++since_axis;
    };
    // The picture starts with an axis, and grid() relies on it when it begins its lines one axis
    // height below the header.
    add_axis(y, since_axis);
    row_of_lane_.assign(run_.lanes.size(), 0);
    // At least 1: with 0 an empty stretch would count as a fold, i would not advance and the loop
    // would not end.
    const std::size_t fold = static_cast<std::size_t>(std::max(l_.fold_at_least, 1));
    for (std::size_t i = 0; i < run_.lanes.size();) {
      // j ends one past the stretch of unused lanes that begins at i, or equals i when lane i is
      // used. With a fold of 3, unused lanes 2 to 4 become one row; if only 2 and 3 are unused,
      // each gets its own row.
      std::size_t j = i;
      while (j < run_.lanes.size() && !used_[j]) ++j;
      if (j - i >= fold) {
        add({Row::Kind::kFold, i, j - 1, 0, l_.lane_height});
        // The index is taken after add(), which may have put an axis in front of the row.
        for (std::size_t k = i; k < j; ++k) row_of_lane_[k] = rows_.size() - 1;
        i = j;
        continue;
      }
      add({Row::Kind::kLane, i, i, 0, l_.lane_height});
      row_of_lane_[i] = rows_.size() - 1;
      ++i;
    }
    // A tall picture ends with an axis too, so that its last lanes are read
    // without scrolling back.
    if (rows_.size() > 12 && rows_.back().kind != Row::Kind::kAxis) add_axis(y, since_axis);
    lanes_bottom_ = y;
    height_ = y + kMargin;
  }

  // y and since_axis are the running values of lay_out_rows, moved on here so that the next row
  // lands below the axis and the count starts again.
  void add_axis(int& y, std::size_t& since_axis) {
    rows_.push_back({Row::Kind::kAxis, 0, 0, y, l_.axis_height});
    y += l_.axis_height;
    since_axis = 0;
  }

  // --- Pieces -------------------------------------------------------------------
  void markers() {
    // One arrowhead per outcome, as a marker does not take on the colour of the line that uses it.
    // arrow() builds the same ids in its marker-end. The reference point is close to the tip, so
    // the tip lands about where the line ends.
    out_ += "<defs>\n";
    for (std::size_t o = 0; o < kCallOutcomes; ++o)
      out_ += std::string("<marker id=\"head-") + kOutcomeKeys[o] +
              "\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
              "orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"" +
              l_.outcomes[o].colour + "\"/></marker>\n";
    out_ += "</defs>\n";
  }

  // The body is escaped here, so callers pass plain text; escaping it first would show the
  // entities. The attributes go in as they are and must be well formed already.
  void text(double tx, double ty, std::string_view body, std::string_view attributes = {}) {
    out_ += "<text x=\"" + number(tx) + "\" y=\"" + number(ty) + "\"";
    if (!attributes.empty()) out_ += " " + std::string(attributes);
    out_ += ">" + xml(body) + "</text>\n";
  }

  // Nothing is escaped here: fill and attributes must be fit for markup as they come.
  void rect(double rx, double ry, double w, double h, std::string_view fill, std::string_view attributes = {}) {
    out_ += "<rect x=\"" + number(rx) + "\" y=\"" + number(ry) + "\" width=\"" + number(w) + "\" height=\"" +
            number(h) + "\" fill=\"" + std::string(fill) + "\"";
    if (!attributes.empty()) out_ += " " + std::string(attributes);
    out_ += "/>\n";
  }

  void header() {
    std::size_t stations = 0;
    for (const TimelineLane& lane : run_.lanes) stations += !lane.peer;
    const std::size_t peers = run_.lanes.size() - stations;
    std::uint64_t connected = 0, busy = 0, corrupted = 0, dropped = 0, duplicated = 0, cut = 0;
    // Busy is counted from the judged outcomes, the rest from the records. "Connected" therefore
    // covers every call that got a connection, those cut or with failed files included.
    for (const CallOutcome o : outcomes_) busy += o == CallOutcome::kBusy;
    for (const sim::CallRecord& c : run_.calls) {
      connected += c.connect != pc::kNever;
      corrupted += c.corrupted;
      dropped += c.dropped;
      duplicated += c.duplicated;
      cut += c.cut;
    }
    // The end carries its own date only when the run passes midnight.
    const bool days = pc::day_number_at(run_.start) != pc::day_number_at(run_.end);
    text(kMargin, 20,
         "KESTREL network, " + date_text(run_.start) + " " + clock_text(run_.start, true) + " to " +
             (days ? date_text(run_.end) + " " : "") + clock_text(run_.end, true) + " (" +
             std::to_string((run_.end - run_.start) / pc::kSecond) + " s of virtual time)",
         "font-size=\"14\" font-weight=\"bold\"");
    text(kMargin, 38,
         plural(stations, "station", "stations") + ", " + plural(peers, "peer", "peers") + "; " +
             plural(run_.calls.size(), "call", "calls") + ": " + std::to_string(connected) + " connected, " +
             std::to_string(busy) + " busy; line faults: " + std::to_string(corrupted) + " bytes corrupted, " +
             std::to_string(dropped) + " dropped, " + std::to_string(duplicated) + " duplicated, " +
             plural(cut, "call", "calls") + " cut",
         "fill=\"#333333\"");
    double lx = kMargin;
    const double ly = 50;
    for (std::size_t o = 0; o < kCallOutcomes; ++o) {
      rect(lx, ly, 18, 10, l_.outcomes[o].colour, std::string("class=\"legend\" data-outcome=\"") + kOutcomeKeys[o] + "\"");
      text(lx + 22, ly + 9, l_.outcomes[o].label);
      // Swatch 18, gap 4, label, gap 8: a label of 10 characters moves the next entry on by 96.
      lx += 30 + static_cast<double>(utf8_length(l_.outcomes[o].label)) * kCharWidth;
    }
    fault_mark(lx + 5, ly, "legend-fault");
    text(lx + 14, ly + 9, "line faults on the call");
    // 23, and 17 further down, are the lengths of the fixed labels just drawn; they must change
    // with the wording, or the entries overlap or drift apart.
    lx += 30 + 23 * kCharWidth;
    // The opacity is the one bar() gives the ringing part, so the legend shows the same shade.
    rect(lx, ly, 18, 10, l_.outcomes[0].colour, "opacity=\"0.45\"");
    text(lx + 22, ly + 9, "dialling, ringing");
    lx += 30 + 17 * kCharWidth;
    rect(lx, ly + 2, 18, 6, l_.file_colours[0]);
    text(lx + 22, ly + 9, "a file, \xE2\x86\x91 sent, \xE2\x86\x93 received");
  }

  void row(const Row& r) {
    if (r.kind == Row::Kind::kAxis) {
      axis(r.y, r.height);
      return;
    }
    // Found from the address, so `r` must be an element of rows_ and not a copy. Axes count too in
    // the alternation of the backgrounds.
    const std::size_t index = static_cast<std::size_t>(&r - rows_.data());
    rect(0, r.y, width_, r.height, index % 2 ? "#f4f4f4" : "#ffffff",
         r.kind == Row::Kind::kLane ? "class=\"lane\" data-lane=\"" + std::to_string(r.first) + "\""
                                    : "class=\"fold\" data-lanes=\"" + std::to_string(r.last - r.first + 1) + "\"");
    const double baseline = r.y + r.height / 2.0 + 4;
    if (r.kind == Row::Kind::kFold) {
      text(kMargin, baseline,
           shortened(run_.lanes[r.first].name, 24) + " \xE2\x80\xA6 " + shortened(run_.lanes[r.last].name, 24) + ": " +
               plural(r.last - r.first + 1, "lane", "lanes") + " without calls or files, folded into one",
           "class=\"fold-label\" fill=\"#777777\" font-style=\"italic\"");
      return;
    }
    const TimelineLane& lane = run_.lanes[r.first];
    // Written out by hand because text() would escape the tspans inside; name and number are
    // therefore escaped one by one. The title holds the full name for when the label is shortened.
    out_ += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" + number(baseline) + "\" class=\"label\"><tspan" +
            (lane.peer ? " font-style=\"italic\"" : " font-weight=\"bold\"") + ">" +
            xml(shortened(lane.name, static_cast<std::size_t>(l_.max_label_chars))) +
            "</tspan><tspan dx=\"6\" fill=\"#777777\">" + xml(lane.phone) + "</tspan>" + "<title>" +
            (lane.peer ? "peer " : "station ") + xml(lane.name) + ", line " + xml(lane.phone) + "</title></text>\n";
  }

  std::int64_t tick_step() const {
    // The smallest step whose ticks are far enough apart. With 600 s on 1000 pixels and a spacing
    // of 70, a step of 30 gives 50 and is passed over; 60 gives 100 and is taken.
    const double seconds = std::max(static_cast<double>(run_.end - run_.start) / pc::kSecond, 1.0);
    for (const std::int64_t s : kTickSteps)
      if (static_cast<double>(s) / seconds * l_.plot_width >= l_.min_tick_spacing) return s;
    // For a run too long even for this, daily ticks stand closer than the minimum spacing.
    return kTickSteps.back();
  }

  // Each tick on the clock's own multiples of the step, from the first at or
  // after the start.
  template <typename F>
  void each_tick(F&& f) const {
    const pc::Time step = tick_step() * pc::kSecond;
    // Rounds the start up to a multiple of the step: with 60 s, 10:01:20 begins at 10:02:00, while
    // a start at 10:02:00 is itself the first tick.
    for (pc::Time t = (run_.start + step - 1) / step * step; t <= run_.end; t += step) f(t);
  }

  void axis(int y, int h) {
    rect(0, y, width_, h, "#e6e9ef", "class=\"axis\"");
    // A step of a minute or more puts the ticks on whole minutes, so the seconds would all read
    // 00.
    const bool seconds = tick_step() < 60;
    each_tick([&](pc::Time t) {
      const double tx = x(t);
      std::string label = clock_text(t, seconds);
      // The tick at midnight also names the day, without its year: "5 Mar 00:00".
      if (t % pc::kDay == 0) label = date_text(t).substr(0, date_text(t).rfind(' ')) + " " + label;
      out_ += "<line x1=\"" + number(tx) + "\" y1=\"" + number(y + h - 5.0) + "\" x2=\"" + number(tx) +
              "\" y2=\"" + number(y + h) + "\" stroke=\"#555555\"/>\n";
      text(tx, y + h - 8.0, label, "class=\"tick\" text-anchor=\"middle\" fill=\"#333333\"");
    });
  }

  // Light lines down the lanes at each tick, under the calls.
  void grid() {
    out_ += "<g stroke=\"#d0d4dc\" stroke-width=\"1\">\n";
    each_tick([&](pc::Time t) {
      const double tx = x(t);
      out_ += "<line x1=\"" + number(tx) + "\" y1=\"" + std::to_string(kHeaderHeight + l_.axis_height) +
              "\" x2=\"" + number(tx) + "\" y2=\"" + std::to_string(lanes_bottom_) + "\"/>\n";
    });
    // The start of the run. It reaches up through the first axis, and its own stroke overrides the
    // group's.
    out_ += "<line x1=\"" + std::to_string(left_) + "\" y1=\"" + std::to_string(kHeaderHeight) + "\" x2=\"" +
            std::to_string(left_) + "\" y2=\"" + std::to_string(lanes_bottom_) + "\" stroke=\"#888888\"/>\n";
    out_ += "</g>\n";
  }

  // A small triangle pointing down at (cx, top): the line's faults.
  void fault_mark(double cx, double top, std::string_view cls) {
    out_ += "<path class=\"" + std::string(cls) + "\" d=\"M" + number(cx - 5) + "," + number(top) + " L" + number(cx + 5) + "," +
            number(top) + " L" + number(cx) + "," + number(top + 8) + " z\" fill=\"" + l_.fault_colour + "\"/>\n";
  }

  // "10:01:20.742 (+80.742 s)": the time of day and the report's seconds.
  std::string when(pc::Time t) const {
    char buf[48];
    // The offset is rounded to the millisecond by itself, apart from the time of day, so their
    // last digits can disagree by one when the run did not start on a whole millisecond.
    std::snprintf(buf, sizeof buf, " (+%.3f s)",
                  static_cast<double>((t - run_.start + pc::kMillisecond / 2) / pc::kMillisecond) / 1000);
    return clock_text(t, true, true) + buf;
  }

  // Plain text for the tooltip; call() escapes the whole of it once. `lanes` are those the call
  // has to itself on the picture, and their files are listed in that order. A caller without a
  // lane appears by number.
  std::string describe(const sim::CallRecord& c, CallOutcome o, const std::vector<std::size_t>& lanes) const {
    const auto from = lane_of(c.caller);
    std::string s = (from ? run_.lanes[*from].name : c.caller) + " dialled " + c.dialled;
    if (const auto to = lane_of(c.dialled)) s += " (" + run_.lanes[*to].name + ")";
    s += std::string(": ") + l_.outcomes[static_cast<std::size_t>(o)].label + ". Dialled " + when(c.start);
    if (c.connect != pc::kNever) s += ", connected " + when(c.connect);
    s += c.end == pc::kNever ? ", still up at the end" : ", ended " + when(c.end);
    if (c.connect != pc::kNever)
      s += "; " + std::to_string(c.caller_sent) + " bytes sent by the caller, " + std::to_string(c.callee_sent) +
           " by the called";
    if (c.dropped + c.corrupted + c.duplicated > 0)
      s += "; line faults: " + std::to_string(c.corrupted) + " bytes corrupted, " + std::to_string(c.dropped) +
           " dropped, " + std::to_string(c.duplicated) + " duplicated";
    if (c.cut) s += "; cut by the line";
    for (const std::size_t lane : lanes)
      for (const TimelineFile* f : files_of(c, lane))
        s += "; " + run_.lanes[lane].name + (f->outgoing ? " sent " : " received ") + f->name + " (" +
             std::to_string(f->size) + " bytes): " + kFileResults[static_cast<std::size_t>(f->result)];
    return s + ".";
  }

  // The pointers lead into the run's own lanes. A call that was not connected has no files,
  // whatever started in its time.
  std::vector<const TimelineFile*> files_of(const sim::CallRecord& c, std::size_t lane) const {
    std::vector<const TimelineFile*> files;
    if (c.connect == pc::kNever) return files;
    for (const TimelineFile& f : run_.lanes[lane].files)
      if (f.start >= c.connect && f.start <= end_of(c)) files.push_back(&f);
    return files;
  }

  // The call's bar on one of its lanes: paler while it is dialled and rings,
  // full from the connection; its files inside it, their names above it
  // where there is room.
  void bar(const sim::CallRecord& c, std::size_t call_index, std::size_t lane, CallOutcome o) {
    const std::string colour = l_.outcomes[static_cast<std::size_t>(o)].colour;
    const std::string data = "data-lane=\"" + std::to_string(lane) + "\" data-call=\"" +
                             std::to_string(call_index) + "\" data-outcome=\"" +
                             kOutcomeKeys[static_cast<std::size_t>(o)] + "\"";
    // Widened to the minimum so that a very short call can still be seen; x1 may then lie past the
    // call's real end.
    const double top = bar_top(lane), x0 = x(c.start), x1 = std::max(x(end_of(c)), x0 + kMinWidth);
    if (c.connect == pc::kNever) {
      rect(x0, top, x1 - x0, l_.bar_height, colour, "class=\"bar\" " + data);
      // With no lane for an arrow to lead to, the number dialled is written beside the bar.
      if (o == CallOutcome::kNoSuchNumber)
        text(x1 + 3, top + l_.bar_height - 2, "\xE2\x86\x92 " + c.dialled, "font-size=\"10\" fill=\"#555555\"");
    } else {
      // Kept between the bar's ends, so the ringing part has no negative width. With x0 = 200 and
      // x1 = 203 by the minimum, a connection at 201 gives 1 of ringing and then a connected part
      // of 3, reaching 204.
      const double xc = std::clamp(x(c.connect), x0, x1);
      if (xc > x0) rect(x0, top, xc - x0, l_.bar_height, colour, "class=\"ringing\" opacity=\"0.45\" " + data);
      rect(xc, top, std::max(x1 - xc, kMinWidth), l_.bar_height, colour, "class=\"bar\" " + data);
    }
    const auto files = files_of(c, lane);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const TimelineFile& f = *files[i];
      // A file given up after its call ended is drawn to the call's end.
      const double f0 = x(f.start), f1 = std::max(std::min(x(f.end), x1), f0 + kMinWidth);
      // Half the bar's height and centred, so the colour of the outcome stays visible above and
      // below the file.
      rect(f0, top + l_.bar_height / 4.0, f1 - f0, l_.bar_height / 2.0,
           l_.file_colours[static_cast<std::size_t>(f.result)],
           std::string("class=\"file\" data-result=\"") + kFileResults[static_cast<std::size_t>(f.result)] + "\"");
      const std::string label = std::string(f.outgoing ? "\xE2\x86\x91" : "\xE2\x86\x93") + f.name;
      // Up to the start of the next file, or 40 past the end of the call for the last one. This
      // counts on the lane's files being in order of start.
      const double room = (i + 1 < files.size() ? x(files[i + 1]->start) : x1 + 40) - f0;
      // kCharWidth is for the 11 px font and the names are in 10 px, so a character takes 6: a
      // label of 12, its arrow included, needs 72. A name that does not fit is left out here but
      // still stands in the tooltip.
      if (static_cast<double>(utf8_length(label)) * kCharWidth * 10 / 11 <= room)
        text(f0, top - 2, label, "class=\"file-name\" font-size=\"10\"");
    }
    // In the middle of the connected part, since the counts give no moment for the faults.
    if (c.dropped + c.corrupted + c.duplicated > 0) fault_mark((std::max(x(c.connect), x0) + x1) / 2, top - 1, "fault");
    if (c.cut) {
      // The cross is centred on the bar's right end, where the call broke off.
      const double m = bar_middle(lane), r = l_.bar_height / 2.0 + 1;
      out_ += "<path class=\"cut\" d=\"M" + number(x1 - r) + "," + number(m - r) + " L" + number(x1 + r) + "," +
              number(m + r) + " M" + number(x1 - r) + "," + number(m + r) + " L" + number(x1 + r) + "," +
              number(m - r) + "\" stroke=\"" + l_.fault_colour + "\" stroke-width=\"2.5\"/>\n";
    }
  }

  // A busy signal: a diamond on the caller's lane at the dial.
  void busy_mark(const sim::CallRecord& c, std::size_t call_index, std::size_t lane) {
    const double cx = x(c.start), cy = bar_middle(lane), r = l_.bar_height / 2.0 + 1;
    out_ += "<path class=\"busy\" data-lane=\"" + std::to_string(lane) + "\" data-call=\"" +
            std::to_string(call_index) + "\" d=\"M" + number(cx) + "," + number(cy - r) + " L" + number(cx + r) +
            "," + number(cy) + " L" + number(cx) + "," + number(cy + r) + " L" + number(cx - r) + "," + number(cy) +
            " z\" fill=\"" + l_.outcomes[static_cast<std::size_t>(CallOutcome::kBusy)].colour +
            "\" stroke=\"#ffffff\"/>\n";
  }

  // From the caller's bar to the called one's at the dial; between lanes far
  // apart, a stub at each end naming the other.
  void arrow(const sim::CallRecord& c, std::size_t from, std::size_t to, CallOutcome o) {
    const std::string key = kOutcomeKeys[static_cast<std::size_t>(o)];
    const std::string colour = l_.outcomes[static_cast<std::size_t>(o)].colour;
    const std::string style = "stroke=\"" + colour + "\" stroke-width=\"1.3\"" +
                              (o == CallOutcome::kBusy ? " stroke-dasharray=\"3,2\"" : "") +
                              " marker-end=\"url(#head-" + key + ")\"";
    const double ax = x(c.start), y0 = bar_middle(from), y1 = bar_middle(to);
    // `down` is 1 when the called lane is the lower one and -1 otherwise, so the same sums serve
    // both directions. Adding down * half leaves a bar by the edge that faces the other lane.
    const double half = l_.bar_height / 2.0, down = y1 > y0 ? 1 : -1;
    auto line = [&](std::string_view cls, double ya, double yb) {
      out_ += "<line class=\"" + std::string(cls) + "\" x1=\"" + number(ax) + "\" y1=\"" + number(ya) +
              "\" x2=\"" + number(ax) + "\" y2=\"" + number(yb) + "\" " + style + "/>\n";
    };
    // Measured in pixels, so axes between the lanes count as well: with 6 lanes of 30 the limit is
    // 180, and an axis on the way uses up some of it.
    if (std::abs(y1 - y0) <= static_cast<double>(l_.arrow_lanes) * l_.lane_height) {
      line("arrow", y0 + down * half, y1 - down * (half + 1));
      return;
    }
    const double stub = l_.lane_height * 0.6;
    line("stub", y0 + down * half, y0 + down * (half + stub));
    // Drawn towards the called bar so that its head points at it, stopping 1 short like the full
    // arrow.
    line("stub", y1 - down * (half + stub), y1 - down * (half + 1));
    // Text stands on its baseline. Where the stub's free end is its top, the name is moved 8 down
    // to lie beside the stub instead of above it.
    text(ax + 4, y0 + down * (half + stub) + (down > 0 ? 0 : 8), "\xE2\x86\x92 " + run_.lanes[to].name,
         "class=\"stub-name\" font-size=\"10\" fill=\"" + colour + "\"");
    text(ax + 4, y1 - down * (half + stub) + (down > 0 ? 8 : 0), "\xE2\x86\x90 " + run_.lanes[from].name,
         "class=\"stub-name\" font-size=\"10\" fill=\"" + colour + "\"");
  }

  void call(std::size_t index) {
    const sim::CallRecord& c = run_.calls[index];
    const auto from = lane_of(c.caller);
    if (!from) return;  // a line of no lane: not of this run
    // Judged in the constructor; a call skipped above is still in the header's counts.
    const CallOutcome o = outcomes_[index];
    const auto to = lane_of(c.dialled);
    std::vector<std::size_t> lanes{*from};
    // The called lane gets a bar only if the call reached it. Leaving out a lane that dialled
    // itself avoids two bars in the same place.
    if (c.reached && to && *to != *from) lanes.push_back(*to);
    out_ += "<g class=\"call\" data-call=\"" + std::to_string(index) + "\" data-outcome=\"" +
            kOutcomeKeys[static_cast<std::size_t>(o)] + "\"><title>" + xml(describe(c, o, lanes)) + "</title>\n";
    if (o == CallOutcome::kBusy) {
      busy_mark(c, index, *from);
    } else {
      for (const std::size_t lane : lanes) bar(c, index, lane, o);
    }
    // Also for a busy call, whose called lane has no bar: the dashed arrow is what shows whom it
    // tried.
    if (to && *to != *from) arrow(c, *from, *to, o);
    out_ += "</g>\n";
  }

  const TimelineRun& run_;
  const TimelineLayout& l_;
  std::map<std::string, std::size_t> by_phone_;
  std::vector<bool> used_;            // by lane
  std::vector<CallOutcome> outcomes_;  // by call
  std::vector<Row> rows_;
  // The index into rows_ for each lane; several lanes hold the same one when they are folded.
  std::vector<std::size_t> row_of_lane_;
  // Pixels: left_ is the x of the run's start, lanes_bottom_ the y where the tick lines stop.
  int left_ = 0, width_ = 0, height_ = 0, lanes_bottom_ = 0;
  std::string out_;
};

}  // namespace

// The value indexes the table unchecked, so it must be one of the real outcomes.
const char* outcome_key(CallOutcome o) { return kOutcomeKeys[static_cast<std::size_t>(o)]; }

// For one call without building a Picture: the lanes are searched one after another, which is
// slower than its map when many calls are asked about.
CallOutcome call_outcome(const TimelineRun& run, const sim::CallRecord& c) {
  auto lane_of = [&](const std::string& phone) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < run.lanes.size(); ++i)
      if (run.lanes[i].phone == phone) return i;
    return std::nullopt;
  };
  return outcome_of(run, c, lane_of(c.caller), lane_of(c.dialled));
}

std::string timeline_svg(const TimelineRun& run, const TimelineLayout& layout) {
  return Picture(run, layout).svg();
}

void write_timeline(const TimelineRun& run, const std::filesystem::path& file) {
  // Binary keeps the line ends as written on every platform. An existing file is emptied at once,
  // so a failure later on leaves it incomplete.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << timeline_svg(run);
  // A failed open or write leaves the stream in a failed state, and the flush brings out errors
  // still waiting in the buffer, such as a full disk. This one test therefore covers them all.
  if (!out.flush()) throw std::runtime_error(file.string() + ": cannot be written");
}

}  // namespace scenario
