#!/usr/bin/env python3
"""Writes daily_offsets.tsv: for each zone and clock time, the UTC offset of that clock time on
each day of 2026 read with Python's zoneinfo, as runs (a line where the offset changes), with days
whose clock time does not exist marked "gap". An ambiguous clock time takes its earlier instant
(fold=0). Used as an independent oracle for the daily expansion on a zone's wall clock."""
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

ZONES = ["America/New_York", "Europe/Berlin", "Australia/Lord_Howe", "Pacific/Chatham",
         "America/Santiago", "Asia/Kolkata"]
TIMES = ["00:30", "01:30", "02:00", "02:30", "03:30", "09:00"]

with open("daily_offsets.tsv", "w") as out:
    out.write("# zone\tclock time\tfrom date\toffset minutes or gap\n")
    for zone in ZONES:
        z = ZoneInfo(zone)
        for hm in TIMES:
            h, m = map(int, hm.split(":"))
            last = None
            day = datetime(2026, 1, 1)
            for _ in range(400):
                wall = day.replace(hour=h, minute=m, tzinfo=z, fold=0)
                utc = wall.astimezone(timezone.utc)
                back = utc.astimezone(z).replace(tzinfo=None)
                if back != wall.replace(tzinfo=None):
                    mark = "gap"
                else:
                    mark = str(int(wall.utcoffset() / timedelta(minutes=1)))
                if mark != last:
                    out.write(f"{zone}\t{hm}\t{day:%Y-%m-%d}\t{mark}\n")
                    last = mark
                day += timedelta(days=1)
