-- json-post: the front end's validity check, a small JSON body on a kept-alive connection.
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
