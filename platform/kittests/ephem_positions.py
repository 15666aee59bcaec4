# Reference sun and moon positions for the kit tests, from Debian's
# python3-ephem. Each input line: year month day hour minute second zone
# latitude longitude (local time, zone in hours east of UTC). Each output
# line: sun altitude, sun azimuth, moon altitude, moon azimuth in degrees
# (topocentric, without refraction, azimuth from north through east).
import math
import sys
from datetime import datetime, timedelta

import ephem

for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    y, mo, d, h, mi = (int(v) for v in parts[:5])
    sec, zone, lat, lon = (float(v) for v in parts[5:9])
    utc = datetime(y, mo, d, h, mi) + timedelta(seconds=sec) - timedelta(hours=zone)
    obs = ephem.Observer()
    obs.lat = str(lat)
    obs.lon = str(lon)
    obs.elevation = 0
    obs.pressure = 0
    obs.date = ephem.Date(utc)
    out = []
    for body in (ephem.Sun(obs), ephem.Moon(obs)):
        out += [math.degrees(body.alt), math.degrees(body.az)]
    print(" ".join("%.6f" % v for v in out))
