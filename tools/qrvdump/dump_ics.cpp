// qrvdump --format ics FILE: the appointments of an occurrence file as an
// iCalendar file (RFC 5545), written with libical, for a calendar program.
//
// One VEVENT an appointment (an occurrence of type "A"):
//   DTSTART   the date, with the start time (the key's second part, seconds
//             since midnight plus 1) as a floating local time; without a
//             start time an all-day event (VALUE=DATE, DTEND the next day)
//   DTEND     the end time when it is after the start time
//   SUMMARY   the text; DESCRIPTION the attached note; CATEGORIES the
//             category; CLASS:PRIVATE when the private flag is set
//   UID       made from the occurrence's key (date, start, ticket), so the
//             same appointment keeps its UID from one export to the next
// Texts are decoded from the product's code page (CP437) to UTF-8.  Other
// kinds of occurrence (the directory cards' "Q" entries and any other type)
// and occurrences without a date are left out and counted on stderr.
// --from and --to bound the dates (YYYY-MM-DD, both inclusive).  Read-only.
#include <libical/ical.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/torva.h"
#include "layer/layer.h"
#include "platform/os2.h"
#include "tools/qrvdump/dumps.h"
#include "tools/qrvdump/records.h"

namespace {

// The fields an export reads, found by name in the file's dictionary.
struct occurrence_fields {
    const dtfield* date = nullptr;
    const dtfield* start = nullptr;  // "serial"
    const dtfield* ticket = nullptr;
    const dtfield* end = nullptr;    // "endtime"
    const dtfield* text = nullptr;
    const dtfield* type = nullptr;
    const dtfield* private_flag = nullptr;
    const dtfield* category = nullptr;
    const dtfield* note = nullptr;
};

// iCalendar text holds no control characters but the tab and the line
// feed (which libical writes as \n).
std::string calendar_text(const std::string& cp437_bytes) {
    std::string s;
    for (char c : cp437_to_utf8(cp437_bytes))
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') s += c;
    return s;
}

// Reads the notes of the occurrence file's directory ("notes" beside it).
struct note_reader {
    recfile rf;
    bool open = false;
    char dir[512] = {};

    explicit note_reader(const std::string& occur_path) {
        size_t slash = occur_path.find_last_of('/');
        std::string d = slash == std::string::npos ? "" : occur_path.substr(0, slash + 1);
        if (d.size() >= sizeof dir || !dump_file_exists(d + "notes") || !dump_file_exists(d + "notes.d")) return;
        std::memcpy(dir, d.c_str(), d.size() + 1);
        rf.name = "notes";
        rf.dir = dir;
        rf.mode = "r";
        rf.index = 0;
        open = note_file_open(&rf) == 0 && rf.is_open != 0;
    }
    ~note_reader() {
        if (open) note_file_close(&rf);
    }
    // The note's text, "" when there is none of that name.
    std::string text(const std::string& name) {
        if (!open || name.empty()) return "";
        notestream* s = note_open(name.c_str(), "R", &rf);
        if (s == nullptr) return "";
        std::string all;
        char line[513];
        while (note_gets(line, 512, s) != nullptr) all += line;
        note_close(s);
        while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
        return all;
    }
};

icaltimetype calendar_date(int32_t day) {
    icaltimetype t = icaltime_null_time();
    int y = 0, m = 0, d = 0;
    dump_civil_from_day(day, &y, &m, &d);
    t.year = y;
    t.month = m;
    t.day = d;
    t.is_date = 1;
    return t;
}

icaltimetype calendar_time(int32_t day, int32_t time_value) {
    icaltimetype t = calendar_date(day);
    t.is_date = 0;
    int32_t s = time_value - 1;
    t.hour = s / 3600;
    t.minute = s / 60 % 60;
    t.second = s % 60;
    return t;
}

bool is_time(int32_t v) { return v >= 1 && v <= 86400; }

// DTSTAMP: when the export was made, from the platform's clock.
icaltimetype export_stamp() {
    DATETIME now;
    icaltimetype t = icaltime_null_time();
    if (DosGetDateTime(&now) != 0) return icaltime_from_timet_with_zone(0, 0, icaltimezone_get_utc_timezone());
    t.year = now.year;
    t.month = now.month;
    t.day = now.day;
    t.hour = now.hours;
    t.minute = now.minutes;
    t.second = now.seconds;
    t.zone = icaltimezone_get_utc_timezone();
    return t;
}

}  // namespace

int dump_ics(const dump_request& rq) {
    FILE* out = rq.out ? rq.out : stdout;
    std::string file;
    int status = DUMP_OK;
    dtable* t = open_export_dictionary(rq.file, "occur", "occurrence", &file, &status);
    if (!t) return status;
    const dthead h = *dtfindh(t);
    named_fields by_name(t);
    occurrence_fields f;
    f.date = by_name["date"];
    f.start = by_name["serial"];
    f.ticket = by_name["ticket"];
    f.end = by_name["endtime"];
    f.text = by_name["text"];
    f.type = by_name["type"];
    f.private_flag = by_name["private"];
    f.category = by_name["category"];
    f.note = by_name["note"];
    if (!f.date || !f.start || !f.text || !f.type) {
        std::fprintf(stderr, "qrvdump: %s is not an occurrence file (it needs the fields date, serial, text and type)\n",
                     file.c_str());
        dtclose(t);
        return DUMP_USAGE;
    }
    const int user_bytes = h.slotlen - h.dataoff;
    note_reader notes(file);

    icalcomponent* cal = icalcomponent_new_vcalendar();
    icalcomponent_add_property(cal, icalproperty_new_version("2.0"));
    icalcomponent_add_property(cal, icalproperty_new_prodid("-//QUORVEN companion programs//qrvdump//EN"));
    icalcomponent_add_property(cal, icalproperty_new_calscale("GREGORIAN"));
    const icaltimetype stamp = export_stamp();
    long written = 0, other_kinds = 0, undated = 0, outside = 0;
    auto add = [&](int32_t, const unsigned char* rec) {
        const std::string type = field_bytes(f.type, rec, user_bytes);
        if (type != "A") {
            other_kinds++;
            return true;
        }
        const int32_t day = field_number(f.date, rec, user_bytes);
        int y = 0, m = 0, d = 0;
        if (!dump_civil_from_day(day, &y, &m, &d)) {
            undated++;
            return true;
        }
        if ((rq.from_day != 0 && day < rq.from_day) || (rq.to_day != 0 && day > rq.to_day)) {
            outside++;
            return true;
        }
        const int32_t start = field_number(f.start, rec, user_bytes);
        const int32_t end = field_number(f.end, rec, user_bytes);
        const int32_t ticket = field_number(f.ticket, rec, user_bytes);
        icalcomponent* ev = icalcomponent_new_vevent();
        char uid[96];
        std::snprintf(uid, sizeof uid, "occur-%04d%02d%02d-%ld-%ld@quorven", y, m, d, static_cast<long>(start),
                      static_cast<long>(ticket));
        icalcomponent_add_property(ev, icalproperty_new_uid(uid));
        icalcomponent_add_property(ev, icalproperty_new_dtstamp(stamp));
        if (is_time(start)) {
            icalcomponent_add_property(ev, icalproperty_new_dtstart(calendar_time(day, start)));
            if (is_time(end) && end > start)
                icalcomponent_add_property(ev, icalproperty_new_dtend(calendar_time(day, end)));
        } else {
            icalcomponent_add_property(ev, icalproperty_new_dtstart(calendar_date(day)));
            icalcomponent_add_property(ev, icalproperty_new_dtend(calendar_date(day + 1)));
        }
        icalcomponent_add_property(ev, icalproperty_new_summary(calendar_text(field_bytes(f.text, rec, user_bytes)).c_str()));
        const std::string note = notes.text(field_bytes(f.note, rec, user_bytes));
        if (!note.empty()) icalcomponent_add_property(ev, icalproperty_new_description(calendar_text(note).c_str()));
        const std::string category = calendar_text(field_bytes(f.category, rec, user_bytes));
        if (!category.empty()) icalcomponent_add_property(ev, icalproperty_new_categories(category.c_str()));
        if (field_number(f.private_flag, rec, user_bytes) != 0)
            icalcomponent_add_property(ev, icalproperty_new_class(ICAL_CLASS_PRIVATE));
        icalcomponent_add_component(cal, ev);
        written++;
        return true;
    };
    status = export_records(file, h, add, "appointments", written,
                                      [&] { return std::string(icalcomponent_as_ical_string(cal)); }, out);
    dtclose(t);
    icalcomponent_free(cal);
    std::fprintf(stderr, "qrvdump: %ld appointment%s written", written, written == 1 ? "" : "s");
    if (outside > 0) std::fprintf(stderr, ", %ld outside --from/--to", outside);
    if (other_kinds > 0) std::fprintf(stderr, ", %ld occurrence%s of other kinds left out", other_kinds, other_kinds == 1 ? "" : "s");
    if (undated > 0) std::fprintf(stderr, ", %ld without a date left out", undated);
    std::fprintf(stderr, "\n");
    return status;
}
