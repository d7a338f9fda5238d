export interface TodoAssignee {
  user_id: string;
  name: string;
  done_at?: string;
}

export interface Todo {
  id: string;
  trip_id: string;
  title: string;
  created_by: string;
  due_at?: string;
  remind_at?: string;
  remind_interval_minutes: number;
  created_at: string;
  assignees: TodoAssignee[];
}

// Times are RFC 3339 or '' (none, or cleared on an edit).
export interface TodoInput {
  title: string;
  due_at: string;
  remind_at: string;
  remind_interval_minutes: number;
  assignee_ids?: string[];
}
