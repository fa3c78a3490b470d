"""Presigns S3 requests with botocore, as an independent check of our signer.

Reads a JSON list of requests on standard input and writes, for each, the
URL that botocore's S3 query signer makes and the path it was given (built
here from the bucket, prefix and key with Python's own percent-encoding).
Each request: method, endpoint, region, bucket, access_key, secret_key,
prefix, key (or null), query and headers (lists of [name, value]), expires
and time (unix seconds, the signing moment).
"""
import datetime
import json
import sys
import types
import urllib.parse

import botocore.auth
import botocore.awsrequest
import botocore.credentials


def sign(case):
    moment = datetime.datetime.utcfromtimestamp(case["time"])

    class Frozen(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return moment

    botocore.auth.datetime = types.SimpleNamespace(datetime=Frozen)
    path = "/" + case["bucket"] if case["bucket"] else ""
    if case["key"] is not None:
        path += "/" + urllib.parse.quote(case["prefix"] + case["key"], safe="/~")
    path = path or "/"
    request = botocore.awsrequest.AWSRequest(
        method=case["method"],
        url=case["endpoint"] + path,
        headers=dict(case["headers"]),
        params=dict(case["query"]),
    )
    credentials = botocore.credentials.Credentials(case["access_key"], case["secret_key"])
    botocore.auth.S3SigV4QueryAuth(
        credentials, "s3", case["region"], expires=case["expires"]
    ).add_auth(request)
    return {"url": request.url, "path": path}


json.dump([sign(case) for case in json.load(sys.stdin)], sys.stdout)
