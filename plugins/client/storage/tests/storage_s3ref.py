#!/usr/bin/python3
"""Reference client of the storage tests: the qts3 tests' boto3 client
(platform/qts3/tests/s3ref.py) with two more requests, "head" (the
Content-Type S3 keeps for each key) and "delete" (removes keys)."""
import io
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "platform", "qts3", "tests"))
import s3ref  # noqa: E402


def main():
    req = json.load(sys.stdin)
    if req["op"] == "head":
        s3 = s3ref.client(req)
        result = [s3.head_object(Bucket=req["bucket"], Key=s3ref.unhex(k).decode("utf-8"))["ContentType"]
                  for k in req["keys"]]
    elif req["op"] == "delete":
        s3 = s3ref.client(req)
        for k in req["keys"]:
            s3.delete_object(Bucket=req["bucket"], Key=s3ref.unhex(k).decode("utf-8"))
        result = True
    else:
        sys.stdin = io.StringIO(json.dumps(req))
        s3ref.main()
        return
    json.dump({"result": result}, sys.stdout)


if __name__ == "__main__":
    main()
