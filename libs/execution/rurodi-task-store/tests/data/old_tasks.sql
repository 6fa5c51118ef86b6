-- A task database as an older build left it: tables without the columns later builds added, no
-- journal, attempts or input requests yet, and engine tasks that need each backfill, with a few
-- rows that no backfill can read.
PRAGMA foreign_keys = OFF;
BEGIN;

CREATE TABLE templates (
    id TEXT PRIMARY KEY,
    version INTEGER NOT NULL,
    system_prompt TEXT NOT NULL,
    context TEXT NOT NULL,
    tools_json TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

-- Without completion_retries, outcome, blockers_json, verification_policy_json, workflow_json and
-- the columns of migrations 9 to 14.
CREATE TABLE tasks (
    id TEXT PRIMARY KEY,
    parent_id TEXT REFERENCES tasks(id),
    parent_relation TEXT,
    spawn_call_id TEXT,
    template_id TEXT NOT NULL,
    template_version INTEGER NOT NULL,
    system_prompt TEXT NOT NULL,
    context TEXT NOT NULL,
    prompt TEXT NOT NULL,
    tools_json TEXT NOT NULL,
    required_children_json TEXT NOT NULL DEFAULT '[]',
    status TEXT NOT NULL,
    wait_kind TEXT,
    wait_call_id TEXT,
    result_json TEXT,
    artifacts_json TEXT NOT NULL DEFAULT '[]',
    error TEXT,
    turn_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(parent_id, spawn_call_id)
);

CREATE TABLE task_todos (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    title TEXT NOT NULL,
    details TEXT,
    status TEXT NOT NULL,
    result_json TEXT,
    evidence_json TEXT NOT NULL DEFAULT '[]',
    superseded_by_json TEXT NOT NULL DEFAULT '[]',
    source_call_id TEXT,
    source_index INTEGER,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(task_id, source_call_id, source_index)
);

CREATE TABLE task_notes (
    id TEXT PRIMARY KEY,
    root_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    owner_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    content TEXT NOT NULL,
    scope TEXT NOT NULL,
    source_call_id TEXT,
    source_index INTEGER,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(owner_task_id, source_call_id, source_index)
);

CREATE TABLE context_facts (
    id TEXT PRIMARY KEY,
    root_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    owner_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    value_json TEXT NOT NULL,
    schema_id TEXT NOT NULL,
    authority TEXT NOT NULL CHECK(authority IN ('agent', 'system', 'user')),
    scope TEXT NOT NULL CHECK(scope IN ('subtree', 'run')),
    version INTEGER NOT NULL,
    source TEXT NOT NULL,
    superseded_by_id TEXT REFERENCES context_facts(id),
    created_at TEXT NOT NULL,
    UNIQUE(root_task_id, key, version)
);

CREATE TABLE todo_delegations (
    todo_id TEXT NOT NULL REFERENCES task_todos(id) ON DELETE CASCADE,
    child_task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    PRIMARY KEY(todo_id, child_task_id)
);

-- Without revision_depth.
CREATE TABLE task_plan_items (
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    local_ref TEXT NOT NULL,
    todo_id TEXT NOT NULL REFERENCES task_todos(id) ON DELETE CASCADE,
    template_id TEXT,
    prompt TEXT,
    inputs_json TEXT NOT NULL DEFAULT '{}',
    max_attempts INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    PRIMARY KEY(task_id, local_ref),
    UNIQUE(todo_id),
    CHECK((template_id IS NULL AND prompt IS NULL) OR (template_id IS NOT NULL AND prompt IS NOT NULL))
);

CREATE TABLE workflow_runs (
    id TEXT PRIMARY KEY,
    owner_task_id TEXT NOT NULL UNIQUE REFERENCES tasks(id) ON DELETE CASCADE,
    definition_json TEXT NOT NULL,
    status TEXT NOT NULL CHECK(status IN ('pending', 'running', 'completed', 'failed')),
    output_json TEXT,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE workflow_node_instances (
    id TEXT PRIMARY KEY,
    workflow_run_id TEXT NOT NULL REFERENCES workflow_runs(id) ON DELETE CASCADE,
    parent_instance_id TEXT REFERENCES workflow_node_instances(id) ON DELETE CASCADE,
    node_id TEXT NOT NULL,
    node_type TEXT NOT NULL CHECK(node_type IN ('task', 'sequence', 'parallel', 'loop')),
    iteration_path TEXT NOT NULL,
    status TEXT NOT NULL CHECK(status IN ('pending', 'running', 'completed', 'failed')),
    child_task_id TEXT REFERENCES tasks(id),
    output_json TEXT,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(workflow_run_id, node_id, iteration_path)
);

-- Without model and the accounting columns.
CREATE TABLE model_invocations (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    finished_at TEXT
);

CREATE TABLE tool_calls (
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    call_id TEXT NOT NULL,
    name TEXT NOT NULL,
    arguments_json TEXT NOT NULL,
    status TEXT NOT NULL,
    result_json TEXT,
    child_task_id TEXT REFERENCES tasks(id),
    completed_at TEXT,
    PRIMARY KEY(task_id, call_id)
);

-- Without stdin_text and the expectations.
CREATE TABLE task_verification_commands (
    task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    label TEXT NOT NULL,
    program TEXT NOT NULL,
    args_json TEXT NOT NULL,
    cwd TEXT,
    source_call_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY(task_id, position),
    UNIQUE(task_id, label)
);

-- Tasks (each id ends in its number): 01 a completed root whose prompt has spaces at both ends;
-- 02 a running root; 03 a cancelled root with a pending todo; 04 a failed child of 02 with a todo in
-- progress; 05 a waiting root with two required children and todos, one delegated to the running
-- child 06 and one to the completed child 07. Two roots cannot be read by every backfill: the one
-- whose id is not a UUID, and b2 (a blank prompt, required children that are not JSON).
INSERT INTO tasks(id, parent_id, template_id, template_version, system_prompt, context, prompt, tools_json,
                  required_children_json, status, created_at, updated_at) VALUES
('a0000000-0000-4000-8000-000000000001', NULL, 'writer', 1, 's', 'c', '  Write the report  ', '[]', '[]',
 'completed', '2024-01-01T00:00:01+00:00', '2024-01-01T00:00:01+00:00'),
('a0000000-0000-4000-8000-000000000002', NULL, 'planner', 1, 's', 'c', 'Plan the trip', '[]', '[]',
 'running', '2024-01-01T00:00:02+00:00', '2024-01-01T00:00:02+00:00'),
('a0000000-0000-4000-8000-000000000003', NULL, 'planner', 1, 's', 'c', 'Old plan', '[]', '[]',
 'cancelled', '2024-01-01T00:00:03+00:00', '2024-01-01T00:00:03+00:00'),
('a0000000-0000-4000-8000-000000000004', 'a0000000-0000-4000-8000-000000000002', 'worker', 1, 's', 'c',
 'Child work', '[]', '[]', 'failed', '2024-01-01T00:00:04+00:00', '2024-01-01T00:00:04+00:00'),
('a0000000-0000-4000-8000-000000000005', NULL, 'lead', 1, 's', 'c', 'Review the code', '[]',
 '[{"slot":"review","todo_title":"Review","template_id":"reviewer"},{"slot":"draft","todo_title":"Draft","template_id":"writer"}]',
 'waiting', '2024-01-01T00:00:05+00:00', '2024-01-01T00:00:05+00:00'),
('a0000000-0000-4000-8000-000000000006', 'a0000000-0000-4000-8000-000000000005', 'worker', 1, 's', 'c',
 'Child six', '[]', '[]', 'running', '2024-01-01T00:00:06+00:00', '2024-01-01T00:00:06+00:00'),
('a0000000-0000-4000-8000-000000000007', 'a0000000-0000-4000-8000-000000000005', 'worker', 1, 's', 'c',
 'Child seven', '[]', '[]', 'completed', '2024-01-01T00:00:07+00:00', '2024-01-01T00:00:07+00:00'),
('not-a-uuid', NULL, 'writer', 1, 's', 'c', 'Bad id', '[]', '[]',
 'queued', '2024-01-01T00:00:08+00:00', '2024-01-01T00:00:08+00:00'),
('a0000000-0000-4000-8000-0000000000b2', NULL, 'writer', 1, 's', 'c', '   ', '[]', 'not json',
 'queued', '2024-01-01T00:00:09+00:00', '2024-01-01T00:00:09+00:00');

INSERT INTO task_todos(id, task_id, position, title, status, result_json, source_call_id, created_at, updated_at) VALUES
('b0000000-0000-4000-8000-000000000003', 'a0000000-0000-4000-8000-000000000003', 1, 'Old step', 'pending', NULL, NULL,
 '2024-01-01T00:00:03+00:00', '2024-01-01T00:00:03+00:00'),
('b0000000-0000-4000-8000-000000000004', 'a0000000-0000-4000-8000-000000000004', 1, 'Child step', 'in_progress', NULL,
 NULL, '2024-01-01T00:00:04+00:00', '2024-01-01T00:00:04+00:00'),
('b0000000-0000-4000-8000-00000000005a', 'a0000000-0000-4000-8000-000000000005', 2, 'Review', 'pending', NULL, NULL,
 '2024-01-01T00:00:05+00:00', '2024-01-01T00:00:05+00:00'),
('b0000000-0000-4000-8000-00000000005b', 'a0000000-0000-4000-8000-000000000005', 3, 'Review', 'pending', NULL, NULL,
 '2024-01-01T00:00:05+00:00', '2024-01-01T00:00:05+00:00'),
('b0000000-0000-4000-8000-00000000005c', 'a0000000-0000-4000-8000-000000000005', 4, 'Delegated', 'completed',
 '{"done":true}', NULL, '2024-01-01T00:00:05+00:00', '2024-01-01T00:00:05+00:00'),
('b0000000-0000-4000-8000-00000000005d', 'a0000000-0000-4000-8000-000000000005', 5, 'Delegated and done',
 'completed', '{"done":true}', NULL, '2024-01-01T00:00:05+00:00', '2024-01-01T00:00:05+00:00');

INSERT INTO todo_delegations(todo_id, child_task_id) VALUES
('b0000000-0000-4000-8000-00000000005c', 'a0000000-0000-4000-8000-000000000006'),
('b0000000-0000-4000-8000-00000000005d', 'a0000000-0000-4000-8000-000000000007');

-- A running run of an ended owner (01), a running run of a running owner (02) and a run already
-- completed under an ended owner (03).
INSERT INTO workflow_runs(id, owner_task_id, definition_json, status, error, created_at, updated_at) VALUES
('c0000000-0000-4000-8000-000000000001', 'a0000000-0000-4000-8000-000000000001', '{}', 'running', NULL,
 '2024-01-01T00:00:01+00:00', '2024-01-01T00:00:01+00:00'),
('c0000000-0000-4000-8000-000000000002', 'a0000000-0000-4000-8000-000000000002', '{}', 'running', NULL,
 '2024-01-01T00:00:02+00:00', '2024-01-01T00:00:02+00:00'),
('c0000000-0000-4000-8000-000000000003', 'a0000000-0000-4000-8000-000000000003', '{}', 'completed', NULL,
 '2024-01-01T00:00:03+00:00', '2024-01-01T00:00:03+00:00');

INSERT INTO workflow_node_instances(id, workflow_run_id, node_id, node_type, iteration_path, status, error, created_at,
                                    updated_at) VALUES
('d0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001', 'n1', 'task', '', 'running', NULL,
 '2024-01-01T00:00:01+00:00', '2024-01-01T00:00:01+00:00'),
('d0000000-0000-4000-8000-000000000002', 'c0000000-0000-4000-8000-000000000001', 'n2', 'task', '', 'pending',
 'kept error', '2024-01-01T00:00:01+00:00', '2024-01-01T00:00:01+00:00'),
('d0000000-0000-4000-8000-000000000003', 'c0000000-0000-4000-8000-000000000001', 'n3', 'task', '', 'completed', NULL,
 '2024-01-01T00:00:01+00:00', '2024-01-01T00:00:01+00:00'),
('d0000000-0000-4000-8000-000000000004', 'c0000000-0000-4000-8000-000000000002', 'n4', 'task', '', 'running', NULL,
 '2024-01-01T00:00:02+00:00', '2024-01-01T00:00:02+00:00'),
('d0000000-0000-4000-8000-000000000005', 'c0000000-0000-4000-8000-000000000003', 'n5', 'task', '', 'running', NULL,
 '2024-01-01T00:00:03+00:00', '2024-01-01T00:00:03+00:00');

-- Question calls: an answered one (call_1) and a waiting one (call_2); calls 3 to 8 cannot be read;
-- call_9 is another tool.
INSERT INTO tool_calls(task_id, call_id, name, arguments_json, status, result_json, completed_at) VALUES
('a0000000-0000-4000-8000-000000000005', 'call_1', 'request_user_input',
 '{"todo_id":"b0000000-0000-4000-8000-00000000005a","question":"Which city?"}', 'completed', '{"response":"Lisbon"}',
 '2024-01-02T03:04:05+00:00'),
('a0000000-0000-4000-8000-000000000003', 'call_2', 'request_user_input',
 '{"todo_id":"b0000000-0000-4000-8000-000000000003","question":"Which color?"}', 'waiting', NULL, NULL),
('a0000000-0000-4000-8000-000000000005', 'call_3', 'request_user_input', 'not json', 'completed',
 '{"response":"x"}', '2024-01-02T03:04:06+00:00'),
('a0000000-0000-4000-8000-000000000005', 'call_4', 'request_user_input', '{"todo_id":"nope","question":"Q?"}',
 'waiting', NULL, NULL),
('a0000000-0000-4000-8000-000000000005', 'call_5', 'request_user_input',
 '{"todo_id":"b0000000-0000-4000-8000-00000000005a","question":7}', 'waiting', NULL, NULL),
('a0000000-0000-4000-8000-000000000005', 'call_6', 'request_user_input',
 '{"todo_id":"b0000000-0000-4000-8000-00000000005a","question":"Where?","scope":"galaxy"}', 'completed',
 '{"response":"Here"}', '2024-01-02T03:04:07+00:00'),
('a0000000-0000-4000-8000-000000000005', 'call_7', 'request_user_input',
 '{"todo_id":"b0000000-0000-4000-8000-0000000000ff","question":"Q"}', 'waiting', NULL, NULL),
('a0000000-0000-4000-8000-000000000005', 'call_8', 'request_user_input',
 '{"todo_id":"b0000000-0000-4000-8000-00000000005a","question":"Why?"}', 'completed', 'oops',
 '2024-01-02T03:04:08+00:00'),
('a0000000-0000-4000-8000-000000000005', 'call_9', 'read_file', '{"path":"a.txt"}', 'completed', '"text"',
 '2024-01-02T03:04:09+00:00');

COMMIT;
