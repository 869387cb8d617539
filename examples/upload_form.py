"""Upload a form with a text field and a file, as multipart/form-data.

    python examples/upload_form.py http://127.0.0.1:PORT/form photo.jpg
"""

import os
import sys

import tovrel


def upload(url, path):
    with open(path, "rb") as f:
        r = tovrel.post(url, data={"title": "holiday"},
                        files={"upload": (os.path.basename(path), f, "application/octet-stream")})
    return r.status_code, r.text


def main():
    url, path = sys.argv[1:3]
    status, reply = upload(url, path)
    print(f"server answered {status}: {reply}")


if __name__ == "__main__":
    main()
