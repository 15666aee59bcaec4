#!/usr/bin/python3
"""Reference S3 client for the qts3 tests: boto3 and botocore's own
Signature Version 4 signer. Reads one JSON request on stdin, writes one JSON
answer on stdout. Binary values (keys, bodies) travel as hex of their bytes."""
import json
import sys

import boto3
import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials
import botocore.exceptions
import botocore.utils


def client(req):
    # A loaded machine makes Swift answer 503 or drop a connection now and
    # then: the reference client tries such requests again (never a 4xx).
    return boto3.client(
        "s3", endpoint_url=req["endpoint"], region_name=req["region"],
        aws_access_key_id=req["accessKey"], aws_secret_access_key=req["secretKey"],
        config=botocore.config.Config(s3={"addressing_style": "path"}, signature_version="s3v4",
                                      retries={"max_attempts": 5, "mode": "standard"}))


def unhex(s):
    return bytes.fromhex(s)


def sign(req):
    """Signs each request with botocore's S3 signer at the given time."""
    out = []
    creds = botocore.credentials.Credentials(req["accessKey"], req["secretKey"])
    for r in req["requests"]:
        auth = botocore.auth.S3SigV4Auth(creds, "s3", req["region"])
        aws = botocore.awsrequest.AWSRequest(method=r["method"], url=r["url"], data=unhex(r["body"]))
        for name, value in r["headers"]:
            aws.headers[name] = value
        aws.context["timestamp"] = r["timestamp"]
        aws.headers["X-Amz-Date"] = r["timestamp"]
        aws.headers["X-Amz-Content-SHA256"] = auth.payload(aws)
        canonical = auth.canonical_request(aws)
        string_to_sign = auth.string_to_sign(aws, canonical)
        entry = {"canonicalRequest": canonical, "signature": auth.signature(string_to_sign, aws)}
        if "key" in r:
            # The path botocore itself would send for the key (path style).
            entry["path"] = "/%s/%s" % (req["bucket"], botocore.utils.percent_encode(unhex(r["key"]).decode("utf-8"), safe="/~"))
        out.append(entry)
    return out


def main():
    req = json.load(sys.stdin)
    op = req["op"]
    if op == "sign":
        result = sign(req)
    elif op == "presign":
        s3 = client(req)
        result = [s3.generate_presigned_url(r["method"], Params={"Bucket": req["bucket"], "Key": r["key"]},
                                            ExpiresIn=3600) for r in req["requests"]]
    else:
        s3 = client(req)
        if op == "createBucket":
            s3.create_bucket(Bucket=req["bucket"])
            result = True
        elif op == "put":
            for key, body in req["objects"]:
                s3.put_object(Bucket=req["bucket"], Key=unhex(key).decode("utf-8"), Body=unhex(body))
            result = True
        elif op == "get":
            result = [s3.get_object(Bucket=req["bucket"], Key=unhex(key).decode("utf-8"))["Body"].read().hex()
                      for key in req["keys"]]
        elif op == "list":
            keys = []
            for page in s3.get_paginator("list_objects_v2").paginate(Bucket=req["bucket"],
                                                                     Prefix=req.get("prefix", "")):
                keys += [o["Key"].encode("utf-8").hex() for o in page.get("Contents", [])]
            result = keys
        elif op == "fill":
            # Many small objects fast: key = prefix + number with leading zeros.
            from concurrent.futures import ThreadPoolExecutor
            names = ["%s%05d" % (req["prefix"], i) for i in range(req["count"])]
            with ThreadPoolExecutor(16) as pool:
                list(pool.map(lambda k: s3.put_object(Bucket=req["bucket"], Key=k, Body=b"x"), names))
            result = True
        else:
            raise SystemExit("unknown op " + op)
    json.dump({"result": result}, sys.stdout)


if __name__ == "__main__":
    try:
        main()
    except botocore.exceptions.ClientError as e:
        # What the server answered, for the test's log.
        meta = e.response.get("ResponseMetadata", {})
        sys.stderr.write("server answered HTTP %s, headers %s, error %s\n" % (
            meta.get("HTTPStatusCode"), meta.get("HTTPHeaders"), e.response.get("Error")))
        raise
